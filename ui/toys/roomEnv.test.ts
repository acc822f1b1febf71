import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, test, vi } from "vitest";
import * as THREE from "three";
import { fromHalfFloat } from "three/src/extras/DataUtils.js";
import { loadRoomEnvironment, ROOM_ENV_HEIGHT, ROOM_ENV_URL, ROOM_ENV_WIDTH, roomTexels } from "./roomEnv";

const baked = () => {
  const file = readFileSync(path.resolve("ui/toys/room-env.bin"));
  return file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength);
};
const answer = (body: ArrayBuffer | null, ok = true) =>
  vi.fn(async () => ({ ok, arrayBuffer: async () => body ?? new ArrayBuffer(0) }) as unknown as Response);

describe("the room environment made ahead of time", () => {
  test("the committed map is a lit room: finite, non-negative, brighter towards its lights, opaque", () => {
    const texels = roomTexels(baked())!;
    expect(texels).toHaveLength(ROOM_ENV_WIDTH * ROOM_ENV_HEIGHT * 4);
    const rgb = [...texels].filter((_, i) => i % 4 !== 3).map(fromHalfFloat);
    expect(rgb.every((v) => Number.isFinite(v) && v >= 0)).toBe(true);
    expect(Math.max(...rgb)).toBeGreaterThan(4 * Math.min(...rgb) + 1);
    expect([...texels].filter((_, i) => i % 4 === 3).every((a) => fromHalfFloat(a) === 1)).toBe(true);
  });

  test("becomes a texture three.js reads as a pre-filtered map, of the size its shader expects", async () => {
    const get = answer(baked());
    const texture = (await loadRoomEnvironment(THREE, get))!;
    expect(get).toHaveBeenCalledWith(ROOM_ENV_URL);
    expect(texture.mapping).toBe(THREE.CubeUVReflectionMapping);
    expect(texture.type).toBe(THREE.HalfFloatType);
    // three.js derives the map's layout from its height: 4 × the 16-pixel face
    expect([texture.image.width, texture.image.height]).toEqual([336, 64]);
    expect(texture.generateMipmaps).toBe(false);
  });

  test.each([
    ["a file of another size", answer(new ArrayBuffer(1000))],
    ["a refused request", answer(null, false)],
    ["a failed fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed")))],
  ])("%s gives no map, so the stage filters the room itself", async (_, get) => {
    expect(await loadRoomEnvironment(THREE, get as unknown as typeof fetch)).toBeNull();
  });
});
