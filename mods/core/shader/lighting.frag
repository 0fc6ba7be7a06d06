// The lighting pass: the scene under the lighting texture takes the light's colour.
// lightTexture holds the light over black, targetTexture the scene drawn so far and
// backgroundTexture the sky behind it; tileSize is 4 pixels in texture units.
uniform sampler2D lightTexture;
uniform sampler2D targetTexture;
uniform sampler2D backgroundTexture;
uniform vec2 tileSize;

void main()
{
    vec2 uv = gl_TexCoord[0].xy;
    // A slight blur softens the steps between quarters of different light.
    vec2 offset = tileSize * 0.5;
    vec3 light = texture2D(lightTexture, uv).rgb * 0.5
        + (texture2D(lightTexture, uv + vec2(offset.x, 0.0)).rgb
           + texture2D(lightTexture, uv - vec2(offset.x, 0.0)).rgb
           + texture2D(lightTexture, uv + vec2(0.0, offset.y)).rgb
           + texture2D(lightTexture, uv - vec2(0.0, offset.y)).rgb) * 0.125;
    vec4 target = texture2D(targetTexture, uv);
    vec4 background = texture2D(backgroundTexture, uv);
    // Where nothing of the world was drawn the sky shows, unlit.
    vec3 color = mix(background.rgb, target.rgb * light, target.a);
    gl_FragColor = vec4(color, 1.0);
}
