/**
 * The toys' environment map, pre-filtered once ahead of time instead of at every start.
 * `tools/bake-room-env.mjs` runs three.js's `PMREMGenerator.fromScene` on its
 * `RoomEnvironment` (blur 0.04) and keeps the only part the toys' materials read: with a
 * roughness of 0.35 and more they sample just the generator's 16-pixel levels, the bottom
 * 336 × 64 texels of its target. Given as a texture of that size, the shader computes the
 * same coordinates, so the picture is the same; the start skips two shader programs that
 * take seconds to compile on a software rasteriser and the hundreds of milliseconds of
 * drawing that filtered the map.
 */
import type { DataTexture } from "three";
import type * as Three from "./three";

export const ROOM_ENV_WIDTH = 336;
export const ROOM_ENV_HEIGHT = 64;
const TEXELS = ROOM_ENV_WIDTH * ROOM_ENV_HEIGHT;
/** 1.0 as a half float: the opaque alpha the generator writes. */
const HALF_ONE = 0x3c00;

export const ROOM_ENV_URL = new URL("./room-env.bin", import.meta.url).href;

/** The baked file's RGB half floats as RGBA; null when the bytes are not that file. */
export function roomTexels(bytes: ArrayBuffer): Uint16Array<ArrayBuffer> | null {
  if (bytes.byteLength !== TEXELS * 3 * 2) return null;
  const rgb = new Uint16Array(bytes);
  const rgba = new Uint16Array(TEXELS * 4);
  for (let i = 0; i < TEXELS; i++) {
    rgba[i * 4] = rgb[i * 3]!;
    rgba[i * 4 + 1] = rgb[i * 3 + 1]!;
    rgba[i * 4 + 2] = rgb[i * 3 + 2]!;
    rgba[i * 4 + 3] = HALF_ONE;
  }
  return rgba;
}

/** The map as a texture three.js reads like the generator's own; null when it cannot be had. */
export async function loadRoomEnvironment(T: typeof Three, get: typeof fetch = fetch): Promise<DataTexture | null> {
  let texels: Uint16Array<ArrayBuffer> | null;
  try {
    const res = await get(ROOM_ENV_URL);
    texels = res.ok ? roomTexels(await res.arrayBuffer()) : null;
  } catch {
    return null;
  }
  if (!texels) return null;
  const texture = new T.DataTexture(texels, ROOM_ENV_WIDTH, ROOM_ENV_HEIGHT, T.RGBAFormat, T.HalfFloatType);
  texture.mapping = T.CubeUVReflectionMapping;
  texture.minFilter = T.LinearFilter;
  texture.magFilter = T.LinearFilter;
  texture.generateMipmaps = false;
  texture.colorSpace = T.LinearSRGBColorSpace;
  texture.needsUpdate = true;
  return texture;
}
