#include "tests/support/cgal_peer.h"

#include <CGAL/Polygon_2.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/convex_hull_2.h>
#include <CGAL/min_quadrilateral_2.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace vesk::test {

double cgalMinRectangleArea(const PlanePoints& points) {
    // Plain doubles: the inputs are small, and the comparison allows 1e-9 relative.
    using Kernel = CGAL::Simple_cartesian<double>;
    std::vector<Kernel::Point_2> in;
    for (const auto& [x, y] : points) in.emplace_back(x, y);
    std::vector<Kernel::Point_2> hull;
    CGAL::convex_hull_2(in.begin(), in.end(), std::back_inserter(hull));
    if (hull.size() < 3) return -1;
    // The rectangle comes as its four corners.
    CGAL::Polygon_2<Kernel> rectangle;
    CGAL::min_rectangle_2(hull.begin(), hull.end(), std::back_inserter(rectangle.container()));
    if (rectangle.size() != 4) return -1;
    return std::fabs(rectangle.area());
}

} // namespace vesk::test
