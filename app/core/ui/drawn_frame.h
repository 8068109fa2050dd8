// The first swapped frame whose scene shows something, for the benchmarks'
// "drawn" marks.
#pragma once

#include <functional>

class QObject;
class QQuickWindow;

namespace zeb {

// `shows` is asked on the UI thread before each frame until it answers true;
// `drawn` runs once, on the render thread, when the first frame synchronised
// after that has been swapped. Both end with `context`.
void whenFirstDrawn(QQuickWindow* window, QObject* context, std::function<bool()> shows,
                    std::function<void()> drawn);

}  // namespace zeb
