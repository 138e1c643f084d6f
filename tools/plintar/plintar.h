// plintar: turns a columnar file of points with anisotropy values into a
// legacy ASCII VTK poly-data file that draws the three principal axes of
// each point's ellipsoid, with up to nine labelled data columns.
#pragma once

#include "tools/lib/console.h"

namespace plintar {

/// Rotates (u, v) by the angle whose cosine and sine are c and s; w passes.
void rotation(double u, double v, double w, double c, double s, double& u_out, double& v_out,
              double& w_out);

/// The whole dialogue and the run that follows it; ends by returning (normal
/// end) or by a tools::Stop.
void plintar(tools::Console& con);

}  // namespace plintar
