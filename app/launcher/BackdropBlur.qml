import QtQuick
import Qt5Compat.GraphicalEffects

// A blur of part of the launcher's background picture, under a panel. Loaded
// only while a picture shows, so the effects module stays unloaded without one.
FastBlur {
    id: blur
    required property Item backdrop
    required property rect area
    source: ShaderEffectSource {
        sourceItem: blur.backdrop
        sourceRect: blur.area
    }
}
