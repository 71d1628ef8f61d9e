#include "window/scale.h"

namespace orvane {

namespace {

// Lowers `scale` to the candidate this metric gives, if that candidate is positive and smaller.
void fitAxis(double& scale, std::int32_t metric, int base) {
  // The metric is read as unsigned: a negative value becomes huge and its candidate is ignored.
  double candidate =
      (static_cast<double>(static_cast<std::uint32_t>(metric)) - kScreenMargin) / base;
  if (candidate > 0 && candidate < scale) scale = candidate;
}

}  // namespace

double screenScale(std::int32_t screenWidth, std::int32_t screenHeight) {
  double scale = 1.0;
  fitAxis(scale, screenWidth, kDesignWidth);
  fitAxis(scale, screenHeight, kDesignHeight);
  return scale;
}

std::int32_t scaled(double value, double scale) {
  // The conversion to an integer truncates toward zero.
  return static_cast<std::int32_t>(value * scale);
}

nativeRect scaledRect(double x, double y, double width, double height, double scale) {
  return nativeRect{scaled(x, scale), scaled(y, scale), scaled(x + width, scale),
                    scaled(y + height, scale)};
}

windowSize outerWindowSize(double scale) {
  return windowSize{scaled(kDesignWidth, scale), scaled(kDesignHeight, scale)};
}

std::int32_t measuredItemHeight(bool listBox, double scale) {
  return scaled(listBox ? kListItemHeight : kItemHeight, scale);
}

}  // namespace orvane
