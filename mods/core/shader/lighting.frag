// The lighting pass: the light map darkens what lies under it.
uniform sampler2D texture;

void main()
{
    gl_FragColor = gl_Color * texture2D(texture, gl_TexCoord[0].xy);
}
