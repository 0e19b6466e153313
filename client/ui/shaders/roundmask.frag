#version 440
// Clips the source to a rounded rectangle of the item's size, with an antialiased edge one
// pixel wide (a signed distance to the rounded box).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 itemSize;
    float cornerRadius;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    vec2 centre = itemSize * 0.5;
    vec2 q = abs(qt_TexCoord0 * itemSize - centre) - (centre - vec2(cornerRadius));
    float distance = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - cornerRadius;
    float coverage = clamp(0.5 - distance, 0.0, 1.0);
    fragColor = texture(source, qt_TexCoord0) * (coverage * qt_Opacity);
}
