// For tests that drive the real program only; inert unless ZEB_TEST_PROBE
// names a local socket to listen on.
#pragma once

class QQuickWindow;

namespace zeb {

// With ZEB_TEST_PROBE=<socket path>: answers one JSON line for each JSON line
// a client sends, about the window as it is drawn now (coordinates in the
// window's pixels):
//   {"op":"state","transients":[names],"props":[names]}
//     → {"depth", "busy" (the stack moves), "pages" (each page's objectName),
//        "popups" (the open ones that take a back request, the topmost last),
//        "inputs" (releases, keys and wheel turns the window has had),
//        "pressedBy" (the named item at or around what took the last press),
//        "props" (those of the top page's controller that exist; "a.b" is b
//        of the object in its property a), "transients" (each shown item of
//        those names: name, text, rect, "page": the index of the stack page
//        it lies in, -1 outside every page), "scrolls" (the vertical
//        position of each named, shown Flickable of the top page that can
//        scroll), "moving" (one of them or an open popup moves), "focus" (the item with the
//        keyboard focus: objectName or class)}
//   {"op":"find","name":n[,"prefix":true]}
//     → {"items":[{"name","x","y","w","h","opacity"}]}: the shown items of
//        that name (or whose name starts so), the part inside the window and
//        every clip, in drawing order
//   {"op":"at","x":x,"y":y} → {"names":[...]}: the named shown items under
//        the point, in drawing order (the topmost last)
void startTestProbeIfAsked(QQuickWindow* window);

}  // namespace zeb
