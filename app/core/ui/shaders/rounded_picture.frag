#version 440
// A picture's texture drawn with rounded corners: `crop` maps the item onto
// the texture (its offset and extent), and the corners are cut by the rounded
// rectangle's distance, one pixel wide for the edge's antialiasing. Outside
// the texture (a fitted picture) nothing is drawn.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float radius;
    vec2 size;
    vec4 crop;
};
layout(binding = 1) uniform sampler2D source;
void main() {
    vec2 uv = crop.xy + qt_TexCoord0 * crop.zw;
    vec2 inside = step(vec2(0.0), uv) * step(uv, vec2(1.0));
    vec2 p = qt_TexCoord0 * size;
    vec2 q = abs(p - size * 0.5) - (size * 0.5 - vec2(radius));
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    float a = clamp(0.5 - d, 0.0, 1.0);
    fragColor = texture(source, uv) * (a * inside.x * inside.y * qt_Opacity);
}
