// Recolours a sprite part: hue turned by hsv.x degrees (360 leaves it), saturation and
// value scaled by hsv.y and hsv.z.
uniform sampler2D texture;
uniform vec3 hsv;

vec3 toHsv(vec3 c)
{
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 toRgb(vec3 c)
{
    vec4 k = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + k.xyz) * 6.0 - k.www);
    return c.z * mix(k.xxx, clamp(p - k.xxx, 0.0, 1.0), c.y);
}

void main()
{
    vec4 pixel = gl_Color * texture2D(texture, gl_TexCoord[0].xy);
    vec3 c = toHsv(pixel.rgb);
    c.x = fract(c.x + hsv.x / 360.0);
    c.yz = clamp(c.yz * hsv.yz, 0.0, 1.0);
    gl_FragColor = vec4(toRgb(c), pixel.a);
}
