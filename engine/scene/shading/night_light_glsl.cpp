// The night lights of the default shaders, as template text (GLSL 1.10 with template directives)
// that the component patches insert: lit windows and vehicle cabins with passengers, destination
// signs, and street-lamp and headlight pools. Only GLSL lines that the translation to 3.30 core
// accepts (textureLod, texelFetch, integer arithmetic) are used; every "$" is a template variable.
#include "engine/scene/shading/combiner.h"

namespace vesk::engine {

namespace {

// Directives first: night code only for lit colour passes of opaque (not additive) materials
// with a diffuse map; the window glow is declared in every variant so the colour stage can add it.
const char16_t kLitWindows[] = uR"GLSL(#$veskNight = $diffusemap && !bool($envFlags & (ENVIROMENT_SHADOWMAP_RENDER | ENVIROMENT_SHADOW_RENDER)) && !bool($matFlags & (MATERIAL_ADDITIVE | MATERIAL_ADDITIVE_A));
#once# vec3 vesk_windowGlow = vec3(0.0);
#if ($veskNight) {
#once# uniform vec4 vesk_Night;
uniform sampler2D vesk_WindowMask;
uniform float vesk_WindowOn;
uniform float vesk_Shop;
vec4 vesk_hash4(float s, float k) {
  return fract(sin(vec4(s * 12.9898 + k * 4.1, s * 78.233 + k * 1.3, s * 37.719 + k * 2.9, s * 93.989 + k * 0.7)) * 43758.5453);
}
uniform vec4 vesk_Cabin;
uniform sampler2D vesk_PassengerAtlas;
uniform vec4 vesk_PassengerInfo;
uniform vec4 vesk_PassengerAnim;
float vesk_figure(float u, float top, float py, vec4 k, float lod, float calm) {
  vec4 I = vesk_PassengerInfo;
  float T = vesk_PassengerAnim.x;
  float w = fract(k.w * 9.7);
  u -= (0.045 / calm) * sin(T * (0.45 + 0.4 * w) + k.x * 6.3) + (0.02 / calm) * sin(T * (1.3 + 0.6 * k.y) + k.z * 4.1);
  top += (0.012 / calm) * sin(T * (0.8 + 0.5 * w) + k.y * 5.7);
  float cu = u / I.w + 0.5;
  float cv = (top - py) / I.z;
  float inside = (cu >= 0.0 && cu <= 1.0 && cv >= 0.0 && cv <= 1.0) ? 1.0 : 0.0;
  if (k.x > 0.5) cu = 1.0 - cu;
  cu = clamp(cu, 0.0, 1.0);
  cv = clamp(cv, 0.0, 1.0);
  float period = (9.0 + 16.0 * w) * calm;
  float ph = T / period + k.w * 17.0;
  float n = floor(ph);
  float f = smoothstep(1.0 - 1.0 / period, 1.0, fract(ph));
  float dir = fract(k.w * 31.3) > 0.5 ? 1.0 : -1.0;
  float row = min(floor(k.y * I.x), I.x - 1.0);
  float base = min(floor(k.z * I.y), I.y - 1.0);
  float c0 = mod(base + mod(n, 2.0) * dir + I.y, I.y);
  float c1 = mod(base + mod(n + 1.0, 2.0) * dir + I.y, I.y);
  float a = textureLod(vesk_PassengerAtlas, vec2((c0 + cu) / I.y, (row + cv) / I.x), lod).r;
  float b = textureLod(vesk_PassengerAtlas, vec2((c1 + cu) / I.y, (row + cv) / I.x), lod).r;
  return inside * mix(a, b, f);
}
uniform vec4 vesk_CabinUpper;
float vesk_bareHead(float s) {
  if (vesk_PassengerInfo.x < 26.5) return s;
  float i = min(floor(s * 8.0), 7.0);
  float r = i < 0.5 ? 1.0 : i < 1.5 ? 7.0 : i < 2.5 ? 15.0 : i < 3.5 ? 16.0 : i < 4.5 ? 17.0 : i < 5.5 ? 19.0 : i < 6.5 ? 21.0 : 26.0;
  return (r + 0.5) / vesk_PassengerInfo.x;
}
float vesk_passengers(float lod) {
  vec3 p = vesk_ModelPos;
  vec2 band = vesk_Cabin.xy;
  if (vesk_CabinUpper.y > vesk_CabinUpper.x + 0.3 && p.y > 0.5 * (vesk_Cabin.y + vesk_CabinUpper.x)) band = vesk_CabinUpper.xy;
  float H = band.y - band.x;
  if (H < 0.3) return 0.0;
  float side = p.x < 0.0 ? 1.0 : 2.0;
  float seatFill = clamp(2.0 * vesk_Cabin.z, 0.0, 1.0);
  float standFill = clamp(2.0 * vesk_Cabin.z - 1.0, 0.0, 1.0);
  float slot = floor(p.z / 1.3);
  float ux = p.z - (slot + 0.5) * 1.3 - (vesk_hash4(slot * 3.0 + side, 7.0).y - 0.5) * 0.25;
  float deck = band.x > vesk_Cabin.x + 0.1 ? 17.0 : 0.0;
  vec4 h = vesk_hash4(slot * 3.0 + side + deck, 7.0);
  float headY = band.x + H * (0.48 + 0.1 * h.z);
  float r = 0.15 + 0.03 * h.w;
  float slotS = floor(p.z / 1.3 + 0.5);
  vec4 g = vesk_hash4(slotS * 5.0 + side + deck, 9.0);
  float us = p.z - slotS * 1.3 - (g.y - 0.5) * 0.25;
  float headS = band.x + H * (0.84 + 0.1 * g.z);
  float rs = 0.16 + 0.03 * g.w;
  float seated = 0.0;
  float standing = 0.0;
  if (vesk_PassengerInfo.x > 0.5) {
    seated = vesk_figure(ux, headY + r, p.y, vesk_hash4(slot * 3.0 + side + deck, 11.0), lod, 2.0);
    standing = vesk_figure(us, headS + rs, p.y, vesk_hash4(slotS * 5.0 + side + deck, 13.0), lod, 1.0);
  } else {
    float head = 1.0 - smoothstep(r - 0.03, r + 0.01, length(vec2(ux, (p.y - headY) * 0.9)));
    float body = (1.0 - smoothstep(0.26, 0.31, abs(ux))) * (1.0 - smoothstep(headY - r - 0.12, headY - r - 0.03, p.y));
    seated = max(head, body);
    float headT = 1.0 - smoothstep(rs - 0.03, rs + 0.01, length(vec2(us, (p.y - headS) * 0.9)));
    float bodyT = (1.0 - smoothstep(0.24, 0.29, abs(us))) * (1.0 - smoothstep(headS - rs - 0.12, headS - rs - 0.03, p.y));
    standing = max(headT, bodyT);
  }
  seated *= smoothstep(0.9 * h.x, 0.9 * h.x + 0.1, seatFill);
  standing *= smoothstep(0.9 * g.x, 0.9 * g.x + 0.1, standFill);
  return max(seated, standing);
}
vec3 vesk_windows(vec2 uv, vec3 albedo) {
  if (vesk_WindowOn < 0.5) return vec3(0.0);
  vec4 m = texture2D(vesk_WindowMask, uv);
  float lum = dot(albedo, vec3(0.3, 0.59, 0.11));
  if (vesk_WindowOn > 1.5 && vesk_WindowOn < 2.5) {
    float ls = floor(vesk_Seed * 255.0 + 0.5);
    float onAt = 0.36 + 0.14 * fract(sin(ls * 12.9898 + 4.1) * 43758.5453);
    return m.r * vec3(2.6, 2.15, 1.5) * smoothstep(onAt, onAt + 0.04, vesk_Night.w) * (0.65 + 0.7 * lum);
  }
  if (vesk_WindowOn > 4.5 && vesk_WindowOn < 5.5) return m.r * albedo * vec3(1.3, 1.2, 0.95) * smoothstep(0.3, 0.5, vesk_Night.w);
  if (vesk_WindowOn > 2.5 && vesk_WindowOn < 3.5) {
    float ss = floor(vesk_Seed * 255.0 + 0.5);
    float pick = fract(sin(ss * 78.233 + 1.7) * 43758.5453);
    float onAt = 0.3 + 0.2 * fract(sin(ss * 37.719) * 43758.5453);
    float lit = pick < 0.6 ? smoothstep(onAt, onAt + 0.04, vesk_Night.w) : 0.0;
    return m.r * albedo * 1.7 * lit;
  }
  if (vesk_WindowOn > 9.5) {
    float code = floor(vesk_WindowOn);
    float on = fract(vesk_WindowOn) / 0.9;
    float inside = 0.0;
    if (code > 99.5) {
      inside = 1.0;
      code -= 100.0;
    }
    float fm = floor((code - 10.0) / 4.0);
    float rm = code - 10.0 - 4.0 * fm;
    vec3 fc = fm > 2.5 ? vec3(1.5, 0.1, 0.05) * 1.8 : fm > 1.5 ? vec3(1.5, 0.1, 0.05) : fm > 0.5 ? vec3(2.3, 2.15, 1.85) : vec3(0.0);
    vec3 rc = rm > 2.5 ? vec3(1.5, 0.1, 0.05) * 1.8 : rm > 1.5 ? vec3(1.5, 0.1, 0.05) : rm > 0.5 ? vec3(2.3, 2.15, 1.85) : vec3(0.0);
    vec3 cabin = m.b * inside * vec3(0.78, 0.7, 0.56) * (0.55 + 1.2 * lum);
    vec3 p = vesk_ModelPos;
    vec2 dp = max(abs(dFdx(p.zy)), abs(dFdy(p.zy)));
    float plod = log2(max(max(dp.x, dp.y) / max(vesk_PassengerInfo.z / 92.0, 0.0001), 1.0));
    bool atlas = vesk_PassengerInfo.x > 0.5;
    bool upper = vesk_CabinUpper.y > vesk_CabinUpper.x + 0.3;
    float fill = clamp(2.0 * vesk_Cabin.z, 0.0, 1.0);
    if (inside > 0.5 && m.b > 0.0 && m.a < 0.1) cabin *= 1.0 - 0.85 * vesk_passengers(plod);
    if (inside > 0.5 && m.a > 0.15 && m.a < 0.35 && atlas && upper) {
      float topU = vesk_CabinUpper.x + 0.62 * (vesk_CabinUpper.y - vesk_CabinUpper.x) + 0.17;
      float fa = fill >= 0.25 ? vesk_figure(p.x + 0.5, topU, p.y, vec4(0.0, vesk_bareHead(fract(vesk_CabinUpper.z + 0.37)), 0.0, 0.61), plod, 2.0) : 0.0;
      float fb = fill >= 0.75 ? vesk_figure(p.x - 0.5, topU, p.y, vec4(1.0, vesk_bareHead(fract(vesk_CabinUpper.z + 0.71)), 0.0, 0.13), plod, 2.0) : 0.0;
      cabin *= 1.0 - 0.85 * max(fa, fb);
    }
    if (inside > 0.5 && m.a > 0.08 && m.a < 0.15 && atlas) {
      bool up = upper && p.y > 0.5 * (vesk_Cabin.y + vesk_CabinUpper.x);
      vec2 bandR = up ? vesk_CabinUpper.xy : vesk_Cabin.xy;
      float HR = bandR.y - bandR.x;
      if (HR > 0.3) {
        float topR = bandR.x + 0.62 * HR + 0.17;
        float sR = fract(vesk_CabinUpper.z + (up ? 0.29 : 0.53));
        float back = 4.5 / max(vesk_PassengerInfo.y, 1.0);
        float ra = fill >= 0.25 ? vesk_figure(p.x - 0.5, topR, p.y, vec4(0.0, vesk_bareHead(sR), back, 0.47), plod, 2.0) : 0.0;
        float rb = fill >= 0.75 ? vesk_figure(p.x + 0.55, topR, p.y, vec4(1.0, vesk_bareHead(fract(sR + 0.41)), back, 0.81), plod, 2.0) : 0.0;
        cabin *= 1.0 - 0.85 * max(ra, rb);
      }
    }
    if (inside > 0.5 && m.a > 0.3 && atlas) {
      bool frontGlass = m.a > 0.75;
      bool driverFront = (fm > 0.5 && fm < 1.5) || (fm < 0.5 && rm < 0.5);
      bool driverRear = rm > 0.5 && rm < 1.5;
      float HB = vesk_Cabin.y - vesk_Cabin.x;
      if (HB > 0.3 && ((frontGlass && driverFront) || (!frontGlass && driverRear))) {
        float seat = frontGlass ? -0.45 : 0.45;
        float dv = vesk_figure(p.x - seat, vesk_Cabin.x + 0.62 * HB + 0.17, p.y, vec4(0.0, vesk_bareHead(vesk_CabinUpper.z), 0.0, 0.37), plod, 3.0);
        cabin *= 1.0 - 0.85 * dv;
      }
    }
    return (m.r * fc + m.g * rc) * (0.75 + 0.5 * lum) * on + cabin * vesk_Cabin.w;
  }
  float s = floor(vesk_Seed * 255.0 + 0.5);
  vec4 r = vesk_hash4(s, 1.0);
  vec4 t = vesk_hash4(s, 2.0);
  vec4 b = vesk_hash4(s, 3.0);
  float lo = min(r.x, min(r.y, r.z));
  vec3 at = r.xyz;
  if (at.x == lo) at.x *= 0.4;
  if (at.y == lo) at.y *= 0.4;
  if (at.z == lo) at.z *= 0.4;
  vec3 on = smoothstep(at - 0.03, at + 0.03, vec3(vesk_Night.y));
  vec3 tr = t.x < 0.06 ? vec3(0.55, 0.64, 0.82) : mix(vec3(1.0, 0.6, 0.3), vec3(1.0, 0.84, 0.62), (t.x - 0.06) / 0.94);
  vec3 tg = t.y < 0.06 ? vec3(0.55, 0.64, 0.82) : mix(vec3(1.0, 0.6, 0.3), vec3(1.0, 0.84, 0.62), (t.y - 0.06) / 0.94);
  vec3 tb = t.z < 0.06 ? vec3(0.55, 0.64, 0.82) : mix(vec3(1.0, 0.6, 0.3), vec3(1.0, 0.84, 0.62), (t.z - 0.06) / 0.94);
  vec3 sum = m.r * on.x * (0.7 + 0.6 * b.x) * tr + m.g * on.y * (0.7 + 0.6 * b.y) * tg + m.b * on.z * (0.7 + 0.6 * b.z) * tb;
  sum += m.a * smoothstep(r.w - 0.03, r.w + 0.03, vesk_Shop) * 1.6 * mix(vec3(1.0, 0.82, 0.6), vec3(1.0, 0.95, 0.88), t.w);
  return sum * (0.6 + 1.5 * lum) * vesk_Night.x;
}
#}
)GLSL";

// No directives of its own: the maps patch wraps it in "#if ($veskNight) {" and "#}".
const char16_t kSigns[] = uR"GLSL(uniform vec4 vesk_SignA0;
uniform vec4 vesk_SignB0;
uniform vec4 vesk_SignA1;
uniform vec4 vesk_SignB1;
uniform vec4 vesk_SignA2;
uniform vec4 vesk_SignB2;
uniform vec4 vesk_SignC0;
uniform vec4 vesk_SignC1;
uniform vec4 vesk_SignC2;
uniform vec4 vesk_SignD0;
uniform vec4 vesk_SignD1;
uniform vec4 vesk_SignD2;
uniform vec4 vesk_SignT0;
uniform vec4 vesk_SignT1;
uniform vec4 vesk_SignT2;
uniform vec4 vesk_SignMeta;
uniform sampler2D vesk_SignAtlas;
const int vesk_font5x7[70] = int[70](14, 17, 19, 21, 25, 17, 14, 4, 12, 4, 4, 4, 4, 14, 14, 17, 1, 2, 4, 8, 31, 31, 2, 4, 2, 1, 17, 14, 2, 6, 10, 18, 31, 2, 2, 31, 16, 30, 1, 1, 17, 14, 6, 8, 16, 30, 17, 17, 14, 31, 1, 2, 4, 8, 8, 8, 14, 17, 17, 14, 17, 17, 14, 14, 17, 17, 15, 1, 2, 12);
float vesk_signLed(vec4 T, float X, float Y) {
  if (X < 0.0 || Y < 0.0 || Y >= 14.0 || X >= T.y) return 0.0;
  return texelFetch(vesk_SignAtlas, ivec2(int(X), int(T.x) * 48 + int(Y)), 0).r >= 0.5 ? 1.0 : 0.0;
}
vec3 vesk_signAt(vec4 A, vec4 B, vec4 C, vec4 D, vec2 uv, vec2 duv, vec3 col, inout vec3 glow) {
  vec2 f = fract(uv);
  bool slanted = C.w != 0.0;
  bool board = slanted ? D.x < -0.5 : D.y > D.x;
  float s = 0.0;
  float t = 0.0;
  if (slanted) {
    vec2 d = vec2(f.x - A.x, (f.y - A.y) * D.z);
    float su = d.x * cos(C.w) - d.y * sin(C.w);
    float tu = d.x * sin(C.w) + d.y * cos(C.w);
    if (abs(su) > A.z || abs(tu) > A.w) return col;
    s = su / (2.0 * A.z) + 0.5;
    t = tu / (2.0 * A.w) + 0.5;
  } else {
    vec2 hx = board ? D.xy : A.xz;
    if (f.x < hx.x || f.x > hx.y || f.y < A.y || f.y > A.w) return col;
    s = (f.x - hx.x) / max(hx.y - hx.x, 1e-6);
    t = (f.y - A.y) / max(A.w - A.y, 1e-6);
  }
  float style = B.w;
  bool mirrored = style > 19.5;
  if (mirrored) style -= 20.0;
  bool rotated = style > 9.5;
  if (rotated) style -= 10.0;
  bool solid = style > 0.5;
  bool plate = style > 1.5;
  if (rotated) {
    float sw = s;
    s = t;
    t = sw;
  }
  float along = rotated ? duv.y : duv.x;
  if (mirrored && !slanted && abs(along) >= 1e-7) {
    if (along < 0.0) s = 1.0 - s;
  } else if (B.x > 0.5) {
    s = 1.0 - s;
  }
  if (B.y > 0.5) t = 1.0 - t;
  float aspect = (board && !slanted) ? D.z : B.z;
  vec4 T = board ? (solid ? vesk_SignT1 : vesk_SignT0) : vesk_SignT2;
  vec3 background = vec3(0.025, 0.022, 0.02);
  vec3 amber = C.rgb;
  float lit = 0.0;
  float dots = 1.0;
  bool hasText = T.x >= 0.0;
  bool route = board && vesk_SignT2.x >= 0.0;
  if ((hasText || route) && !solid) {
    float cols = floor(aspect * 14.0);
    float X = floor(s * aspect * 14.0);
    float Y = floor(t * 14.0);
    if (board) {
      float nw = vesk_SignT2.y;
      float numStart = D.w > 0.5 ? cols - nw : 0.0;
      float textStart = D.w > 0.5 ? 0.0 : nw + 3.0;
      float fieldW = max(cols - nw - 3.0, 1.0);
      if (route && X >= numStart && X < numStart + nw) {
        lit = vesk_signLed(vesk_SignT2, X - numStart, Y);
      } else if (hasText && X >= textStart && X < textStart + fieldW) {
        float lx = X - textStart;
        if (T.y > fieldW) lx = mod(lx + floor(vesk_PassengerAnim.x * 7.0), T.y + fieldW);
        lit = vesk_signLed(T, lx, Y);
      }
    } else {
      lit = vesk_signLed(T, X + floor(0.5 * (T.y - cols)), Y);
    }
    dots = 1.0 - smoothstep(0.32, 0.45, length(fract(vec2(s * aspect * 14.0, t * 14.0)) - 0.5));
  } else if (hasText && solid) {
    float avail = aspect * 32.0;
    float xs = max(1.0, T.z / avail);
    float x = (s * avail - 0.5 * (avail - T.z / xs)) * xs;
    float y = 16.0 + t * 32.0;
    if (x >= 0.0 && x < T.z) lit = textureLod(vesk_SignAtlas, vec2(x / 512.0, (T.x * 48.0 + y) / 9216.0), 0.0).r;
  } else {
    int n = max(int(vesk_SignMeta.y + 0.5), 0);
    int nd = n >= 100 ? 3 : (n >= 10 ? 2 : 1);
    float count = float(6 * nd - 1);
    float d = min(1.0 / 9.0, aspect / (count + 1.0));
    float X = (s * aspect - 0.5 * (aspect - count * d)) / d;
    float Y = (t - 0.5 * (1.0 - 7.0 * d)) / d;
    if (!solid) dots = 1.0 - smoothstep(0.32, 0.45, length(fract(vec2(X, Y)) - 0.5));
    if (X >= 0.0 && X < count && Y >= 0.0 && Y < 7.0) {
      int ci = int(X) / 6;
      int cx = int(X) - 6 * ci;
      int v = n;
      for (int i = 0; i < nd - 1 - ci; ++i) v /= 10;
      int digit = v - (v / 10) * 10;
      if (cx < 5) lit = mod(floor(float(vesk_font5x7[digit * 7 + int(Y)]) / exp2(float(4 - cx))), 2.0);
    }
  }
  if (plate) return mix(amber, vec3(0.06, 0.06, 0.07), lit);
  if (solid) return mix(background, amber * 0.85, lit);
  glow += amber * lit * dots * (0.5 + 1.5 * vesk_SignMeta.z);
  return mix(background, mix(amber * 0.07, amber, lit), dots);
}
vec3 vesk_signs(vec2 uv, vec3 col, inout vec3 glow) {
  if (vesk_SignMeta.x < 0.5) return col;
  vec2 duv = dFdx(uv);
  col = vesk_signAt(vesk_SignA0, vesk_SignB0, vesk_SignC0, vesk_SignD0, uv, duv, col, glow);
  if (vesk_SignMeta.x > 1.5) col = vesk_signAt(vesk_SignA1, vesk_SignB1, vesk_SignC1, vesk_SignD1, uv, duv, col, glow);
  if (vesk_SignMeta.x > 2.5) col = vesk_signAt(vesk_SignA2, vesk_SignB2, vesk_SignC2, vesk_SignD2, uv, duv, col, glow);
  return col;
}
)GLSL";

// vesk_carLight and vesk_lampLight keep to different halves of v in their maps. The car lookup is
// held at or below 0.5 - 0.5/4096 and the lamp lookup at or above 0.5 + 0.5/4096, which in a map
// of 4096 rows is half a texel from the border, so linear filtering there does not mix in the
// other half. At uv.y = 1 the car lookup reads v = 0.49988 instead of 0.5. vesk_carLight has to
// stand first, because GLSL wants a function declared before it is called.
const char16_t kLamps[] = uR"GLSL(#$veskLamp = !bool($envFlags & (ENVIROMENT_SHADOWMAP_RENDER | ENVIROMENT_SHADOW_RENDER)) && !bool($matFlags & (MATERIAL_ADDITIVE | MATERIAL_ADDITIVE_A));
#once# vec3 vesk_windowGlow = vec3(0.0);
#if ($veskLamp) {
#once# uniform vec4 vesk_Night;
uniform sampler2D vesk_LampMap;
uniform vec4 vesk_LampMapXf;
uniform vec4 vesk_LampHeight;
uniform sampler2D vesk_CarMap;
uniform vec4 vesk_CarMapXf;
uniform vec4 vesk_CarLight;
vec3 vesk_carLight() {
  if (vesk_CarLight.z <= 0.0) return vec3(0.0);
  vec2 uv = (vesk_WorldPos.xz - vesk_CarMapXf.xy) * vesk_CarMapXf.zw;
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) return vec3(0.0);
  vec4 l = texture2D(vesk_CarMap, vec2(uv.x, min(uv.y * 0.5, 0.5 - 0.5 / 4096.0)));
  if (l.r <= 0.0005) return vec3(0.0);
  float g = vesk_CarLight.x + l.b / l.r;
  vec3 tint = mix(vec3(1.0, 0.93, 0.8), vec3(1.0, 0.74, 0.45), clamp(l.g / l.r, 0.0, 1.0));
  float y = vesk_WorldPos.y;
  return tint * l.r / (1.0 + 0.4 * l.r) * smoothstep(g + 3.2, g + 1.0, y) * smoothstep(g - 1.5, g - 0.3, y) * vesk_CarLight.z;
}
vec3 vesk_lampLight() {
  if (vesk_Night.z <= 0.0) return vesk_carLight();
  vec2 uv = (vesk_WorldPos.xz - vesk_LampMapXf.xy) * vesk_LampMapXf.zw;
  if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) return vesk_carLight();
  vec4 l = texture2D(vesk_LampMap, vec2(uv.x * vesk_LampHeight.z, 0.5 + max(uv.y * vesk_LampHeight.w, 0.5 / 4096.0)));
  float head = vesk_LampHeight.x + l.a * vesk_LampHeight.y;
  float y = vesk_WorldPos.y;
  return l.rgb * smoothstep(head + 0.5, head - 1.0, y) * smoothstep(head - 18.0, head - 11.0, y) * vesk_Night.z + vesk_carLight();
}
#}
)GLSL";

} // namespace

// The block reads vesk_Seed and vesk_ModelPos without declaring them, so the stage must do that
// ahead of the insertion point. In turn it declares vesk_PassengerAnim, which the scrolling text
// of signBlock() uses, so in a shared stage this block has to come before the signs. Its "#once#"
// lines for vesk_windowGlow and vesk_Night also stand in lampBlock(). The once-set compares whole
// strings, so the wording must stay identical in both blocks, or a stage that takes both declares
// the names twice.
const std::u16string& litWindowBlock() {
    // vesk_windows picks a branch by the range vesk_WindowOn falls in, and above 9.5 the number is
    // a packed code. For 116.45 the floor is 116 and the fraction 0.45 / 0.9 gives on = 0.5. Being
    // over 99.5 it sets inside = 1 and leaves 16, so fm = floor(6 / 4) = 1 and rm = 6 - 4 = 2,
    // which select the colours for mask channels r and g. A value that no branch claims, such as
    // 1, 4 or 6, reaches the hashed path at the end, where the lowest of three thresholds is cut
    // to 40 percent so that one channel lights early.
    static const std::u16string text(kLitWindows);
    // In vesk_passengers the seats fill before anyone stands: vesk_Cabin.z = 0.75 gives seatFill =
    // 1 and standFill = 0.5. Each slot's hash is scaled by 0.9 and ramps over 0.1, so a fill of 0
    // hides every figure and a fill of 1 shows them all. With no atlas rows, heads and bodies are
    // drawn from distances instead. vesk_bareHead returns the centre of an atlas row so that the
    // floor in vesk_figure lands on it: with 32 rows, s = 0.3 gives 15.5 / 32 and so row 15. Below
    // 27 rows it returns s unchanged, since row 26 would not exist.
    return text;
}

// The sign vectors change meaning with C.w. At zero, A holds the rectangle as minimum x, minimum
// y, maximum x, maximum y; D.xy replaces the x range when D.y > D.x, which also marks a board, and
// D.z is then the board's aspect. Any other C.w is an angle: A holds the centre and half sizes,
// D.z scales y before the rotation, D.x below -0.5 marks a board, and the aspect comes from B.z.
// Whoever fills these uniforms must follow the same switch.
const std::u16string& signBlock() {
    // The style in B.w is a sum that must be taken apart from the top, 20 before 10: 31 means
    // mirrored, rotated and solid, while 12 means rotated, solid and plate. When no text is set,
    // vesk_signAt draws vesk_SignMeta.y as a number of up to three digits. For 142, nd is 3 and
    // count 17 columns, and the middle cell (ci = 1) divides once to 14, whose last digit is 4.
    // For 1234 only 234 appears. The glow grows only for signs that are neither solid nor plate,
    // as those return before it.
    static const std::u16string text(kSigns);
    // A board that is not solid shares its columns between a number and a text. With aspect 6,
    // cols is 84; a number 20 wide (nw) on the left leaves the text 61 columns from column 23,
    // after a gap of 3. Text wider than its field scrolls with a period of T.y + fieldW, so a text
    // of 100 repeats after 161 columns, 61 of them blank because vesk_signLed returns 0 past T.y.
    // That range check also matters because texelFetch does not clamp. vesk_signs takes dFdx(uv)
    // before any fract, whose jumps at tile borders would spoil the direction test for mirrored
    // signs.
    return text;
}

// The stage must already provide vesk_WorldPos. $veskLamp does not ask for a diffuse map as
// $veskNight does, so a variant can have vesk_lampLight without vesk_windows, and each call needs
// a guard with the matching variable. The early exits of vesk_lampLight return vesk_carLight()
// rather than zero, so headlight pools remain when the lamp strength is 0 or the point lies
// outside the lamp map.
const std::u16string& lampBlock() {
    // In the car map, r is the strength, while g and b are sums weighted by it: dividing by r
    // gives the tint mix and the height above vesk_CarLight.x. The exit at r <= 0.0005 has to come
    // before those divisions, or empty texels would divide by zero. The term r / (1 + 0.4 r) keeps
    // overlapping beams from burning out: r = 5 yields 1.67, and no strength gets past 2.5.
    static const std::u16string text(kLamps);
    // As with the other two blocks, the string is built on the first call and the reference stays
    // valid until static objects are destroyed at exit, so a caller may keep it but has to copy
    // the text to change it.
    return text;
}

} // namespace vesk::engine
