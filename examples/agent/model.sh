#!/bin/sh
# A straight line y = a + b x at x = 1, 2, 3.
awk '/^a =/ {a = $3} /^b =/ {b = $3}
     END {for (x = 1; x <= 3; x++) printf "%14.6e\n", a + b * x}' model.in > model.out
