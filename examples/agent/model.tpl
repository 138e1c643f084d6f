vtf $
a = $a          $
b = $b          $
