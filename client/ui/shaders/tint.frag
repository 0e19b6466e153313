#version 440
// Paints the source's shape (its alpha) in one colour, as icons are tinted.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 tint; // straight (not premultiplied) RGBA
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    float alpha = texture(source, qt_TexCoord0).a * tint.a * qt_Opacity;
    fragColor = vec4(tint.rgb * alpha, alpha);
}
