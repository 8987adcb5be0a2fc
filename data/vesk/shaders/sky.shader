// The engine's own sky: a closed dome around the eye coloured from the day/night cycle. The
// material's custom entries carry the sun and moon directions, the zenith, horizon and haze
// colours, the horizon glow and an animation time; no material, mesh or environment flag
// changes the program, so there is one variant.
this.matMask = 0;
this.meshMask = 0;
this.envMask = 0;
this.attributes = 0;
this.textures = 0;
this.parameters = 0x7F;
this.vertexComponent = "sky.vertex";
this.fragmentComponent = "sky.fragment";
