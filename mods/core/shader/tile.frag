// Wall tiles: drawn darker than the ground in front of them.
uniform sampler2D texture;

void main()
{
    vec4 pixel = gl_Color * texture2D(texture, gl_TexCoord[0].xy);
    gl_FragColor = vec4(pixel.rgb * 0.6, pixel.a);
}
