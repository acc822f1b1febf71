import { describe, expect, test } from "vitest";
import { Box3, BoxGeometry, Group, Matrix3, Mesh, MeshPhysicalMaterial, Vector3 } from "three";
import { buildToyParts, buildToys, makeMaterial, normalizeToy, TOY_SLUGS } from "./models";

function meshes(toy: Group): Mesh[] {
  const out: Mesh[] = [];
  toy.traverse((o) => {
    if (o instanceof Mesh) out.push(o);
  });
  return out;
}

function box(toy: Group): { size: Vector3; center: Vector3 } {
  toy.updateWorldMatrix(true, true);
  const b = new Box3().setFromObject(toy);
  return { size: b.getSize(new Vector3()), center: b.getCenter(new Vector3()) };
}

/** The scale of the inner scaling group. */
function factor(toy: Group): number {
  const scaler = toy.children[0] as Group;
  return scaler.scale.x;
}

/**
 * Every drawn triangle corner of a toy in world space, position then normal, grouped by
 * material colour in the order the materials first appear, each group in drawing order.
 */
function corners(toy: Group): Map<string, number[]> {
  toy.updateMatrixWorld(true);
  const out = new Map<string, number[]>();
  const p = new Vector3();
  const n = new Vector3();
  for (const mesh of meshes(toy)) {
    const key = (mesh.material as MeshPhysicalMaterial).color.getHexString();
    const list = out.get(key) ?? [];
    out.set(key, list);
    const normalMatrix = new Matrix3().getNormalMatrix(mesh.matrixWorld);
    const { position, normal } = mesh.geometry.attributes;
    const index = mesh.geometry.index;
    const count = index ? index.count : position!.count;
    for (let k = 0; k < count; k++) {
      const v = index ? index.getX(k) : k;
      p.fromBufferAttribute(position!, v).applyMatrix4(mesh.matrixWorld);
      n.fromBufferAttribute(normal!, v).applyMatrix3(normalMatrix).normalize();
      list.push(p.x, p.y, p.z, n.x, n.y, n.z);
    }
  }
  return out;
}

describe("the toys part by part", () => {
  const toys = buildToyParts();

  test("keys follow the slug order and each toy is a unit-size, centred three-level group", () => {
    expect(Object.keys(toys)).toEqual([...TOY_SLUGS]);
    for (const slug of TOY_SLUGS) {
      const toy = toys[slug];
      expect(toy.position.toArray()).toEqual([0, 0, 0]);
      expect(toy.children).toHaveLength(1);
      const scaler = toy.children[0] as Group;
      expect(scaler.scale.x).toBe(scaler.scale.y);
      expect(scaler.scale.x).toBe(scaler.scale.z);
      const { size, center } = box(toy);
      expect(Math.max(size.x, size.y)).toBeCloseTo(1, 9);
      expect(center.x).toBeCloseTo(0, 9);
      expect(center.y).toBeCloseTo(0, 9);
    }
  });

  test.each([
    ["minecraft", 9.96],
    ["cs2", 1.24],
    ["palworld", 1.12],
  ] as const)("%s is scaled by 1 / %s", (slug, span) => {
    expect(factor(toys[slug])).toBeCloseTo(1 / span, 6);
  });

  test("the pickaxe's depth is scaled with its width", () => {
    const { size } = box(toys.minecraft);
    // 1.5 deep plus the lilac cells' 0.12 step, over 9.96 wide
    expect(size.z).toBeCloseTo(1.62 / 9.96, 6);
  });

  test("the pickaxe is 38 cubes on one shared geometry, 17 white, 7 lilac and 14 night", () => {
    const parts = meshes(toys.minecraft);
    expect(parts).toHaveLength(38);
    expect(new Set(parts.map((p) => p.geometry)).size).toBe(1);
    const colours = parts.map((p) => (p.material as MeshPhysicalMaterial).color.getHexString());
    const count = (hex: string) => colours.filter((c) => c === hex).length;
    expect([count("ffffff"), count("a093ff"), count("1d1d26")]).toEqual([17, 7, 14]);
    // the lilac cells stand out towards the viewer
    const lilacZ = parts.filter((p) => (p.material as MeshPhysicalMaterial).color.getHexString() === "a093ff");
    expect(new Set(lilacZ.map((p) => p.position.z - parts[0]!.position.z))).toEqual(new Set([0.12]));
  });

  test("the crosshair's four ticks share one geometry and lie along their radius", () => {
    const ticks = meshes(toys.cs2).slice(1, 5);
    expect(new Set(ticks.map((t) => t.geometry)).size).toBe(1);
    expect(ticks[0]!.geometry.type).toBe("CapsuleGeometry");
    expect(ticks[1]!.position.y).toBeCloseTo(0.46);
    expect(ticks[1]!.rotation.z).toBeCloseTo(Math.PI);
  });

  test.each([
    ["rust", -0.55],
    ["valheim", 0.5],
  ] as const)("%s is measured after its rotation of %s", (slug, angle) => {
    const model = (toys[slug].children[0] as Group).children[0] as Group;
    expect(model.rotation.z).toBe(angle);
    // measured upright the toy would have another shape: its box must follow the lean
    const upright = model.clone();
    upright.rotation.z = 0;
    const rotated = box(toys[slug]).size;
    const plain = box(normalizeToy(upright)).size;
    expect(Math.abs(rotated.x / rotated.y - plain.x / plain.y)).toBeGreaterThan(0.05);
  });
});

describe("buildToys", () => {
  const toys = buildToys();

  test("each toy draws as one mesh per material, every triangle where its part put it", () => {
    const parts = buildToyParts();
    const drawn = Object.fromEntries(TOY_SLUGS.map((s) => [s, meshes(toys[s]).length]));
    expect(drawn).toEqual({ minecraft: 3, cs2: 3, rust: 3, valheim: 3, palworld: 2 });
    for (const slug of TOY_SLUGS) {
      const want = corners(parts[slug]);
      const got = corners(toys[slug]);
      expect([...got.keys()]).toEqual([...want.keys()]);
      for (const [colour, list] of want) {
        const baked = got.get(colour)!;
        expect(baked.length).toBe(list.length);
        let worst = 0;
        for (let k = 0; k < list.length; k++) worst = Math.max(worst, Math.abs(baked[k]! - list[k]!));
        expect(worst, `${slug} ${colour}`).toBeLessThan(1e-5);
      }
    }
  });

  test("the outer group still places the toy", () => {
    const toy = buildToys().cs2;
    toy.position.set(5, -2, 0);
    toy.scale.setScalar(10);
    const { size, center } = box(toy);
    expect(center.x).toBeCloseTo(5, 6);
    expect(center.y).toBeCloseTo(-2, 6);
    expect(size.x).toBeCloseTo(10, 6);
  });

  test("every part uses one of four shared materials with the clearcoat finish", () => {
    const all = TOY_SLUGS.flatMap((s) => meshes(toys[s]).map((p) => p.material as MeshPhysicalMaterial));
    const set = new Set(all);
    expect(set.size).toBe(4);
    for (const mat of set) {
      expect(mat).toBeInstanceOf(MeshPhysicalMaterial);
      expect([mat.clearcoat, mat.clearcoatRoughness, mat.metalness]).toEqual([0.55, 0.35, 0]);
    }
    const night = [...set].find((mat) => mat.color.getHexString() === "1d1d26");
    expect(night?.roughness).toBe(0.5);
  });

  test("two calls give independent sets", () => {
    const other = buildToys();
    const a = meshes(toys.cs2)[0]!.material as MeshPhysicalMaterial;
    const b = meshes(other.cs2)[0]!.material as MeshPhysicalMaterial;
    expect(a).not.toBe(b);
    b.color.set("#ff0000");
    expect(a.color.getHexString()).toBe("ffffff");
    expect(meshes(other.minecraft)[0]!.geometry).not.toBe(meshes(toys.minecraft)[0]!.geometry);
  });
});

test("makeMaterial defaults its roughness to 0.42", () => {
  expect(makeMaterial("#7765ff").roughness).toBe(0.42);
  expect(makeMaterial("#7765ff", 0.9).roughness).toBe(0.9);
});

test("normalizeToy centres an offset model and ignores depth when scaling", () => {
  const model = new Group();
  const part = new Mesh(new BoxGeometry(2, 4, 10));
  part.position.set(5, -3, 1);
  model.add(part);
  const toy = normalizeToy(model);
  expect(factor(toy)).toBe(1 / 4);
  expect(model.position.toArray()).toEqual([-5, 3, -1]);
  const { size, center } = box(toy);
  expect(size.toArray().map((v) => +v.toFixed(9))).toEqual([0.5, 1, 2.5]);
  expect(center.length()).toBeCloseTo(0, 9);
});
