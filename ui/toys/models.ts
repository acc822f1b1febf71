/**
 * The five toy figures. Loaded on demand by the stage together with three.js, so the
 * main script carries none of this.
 */
import {
  Box3,
  CapsuleGeometry,
  CylinderGeometry,
  ExtrudeGeometry,
  Group,
  Mesh,
  MeshPhysicalMaterial,
  Shape,
  SphereGeometry,
  TorusGeometry,
  Vector3,
  type BufferGeometry,
  type ColorRepresentation,
  type Material,
  type Object3D,
} from "three";
import { RoundedBoxGeometry } from "three/examples/jsm/geometries/RoundedBoxGeometry.js";
import { mergeGeometries, mergeVertices } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { TOY_SLUGS, type ToySlug } from "./slugs";

export { TOY_SLUGS, type ToySlug };

export function makeMaterial(color: ColorRepresentation, roughness = 0.42): MeshPhysicalMaterial {
  return new MeshPhysicalMaterial({ color, roughness, clearcoat: 0.55, clearcoatRoughness: 0.35 });
}

export interface ToyMaterials {
  white: MeshPhysicalMaterial;
  night: MeshPhysicalMaterial;
  violet: MeshPhysicalMaterial;
  lilac: MeshPhysicalMaterial;
}

function makeMaterials(): ToyMaterials {
  return {
    white: makeMaterial("#ffffff"),
    night: makeMaterial("#1d1d26", 0.5),
    violet: makeMaterial("#7765ff"),
    lilac: makeMaterial("#a093ff"),
  };
}

/**
 * Wraps a model so that its larger side in x/y is 1 and its box is centred on the
 * origin. The box is the default (non-precise) one, so it follows the model's own
 * rotation: rotate before normalising.
 */
export function normalizeToy(model: Group): Group {
  model.updateWorldMatrix(true, true);
  const box = new Box3().setFromObject(model);
  const size = box.getSize(new Vector3());
  const center = box.getCenter(new Vector3());
  const factor = 1 / Math.max(size.x, size.y);
  model.position.sub(center);
  const scaler = new Group();
  scaler.scale.setScalar(factor);
  scaler.add(model);
  const toy = new Group();
  toy.add(scaler);
  return toy;
}

/*
 * Tessellation: a toy is at most about 250 px tall (the sign-in showcase) and on a card
 * 60 to 120 px, so its smallest parts cover a few pixels. Segment counts are the fewest at
 * which no facet shows at the largest size; finer meshes only cost, since a software
 * rasteriser shades every 4 × 4 block a triangle touches once per triangle, and shades
 * vertices on the page's thread. (Halving them cut the Plans tab's frame cost by a fifth.)
 */
function part(model: Group, geometry: BufferGeometry, material: MeshPhysicalMaterial, x = 0, y = 0, z = 0): Mesh {
  const mesh = new Mesh(geometry, material);
  mesh.position.set(x, y, z);
  model.add(mesh);
  return mesh;
}

const PICKAXE = [
  "..WWWWW...",
  ".WWLLLWW..",
  ".W....DLW.",
  ".....DD.LW",
  "....DD..LW",
  "...DD...LW",
  "..DD....WW",
  ".DD.....W.",
  "DD........",
  "D.........",
];

function pickaxe(m: ToyMaterials): Group {
  const model = new Group();
  const cube = new RoundedBoxGeometry(0.96, 0.96, 1.5, 1, 0.14);
  const byCell: Record<string, MeshPhysicalMaterial> = { W: m.white, L: m.lilac, D: m.night };
  PICKAXE.forEach((row, r) => {
    [...row].forEach((cell, c) => {
      const material = byCell[cell];
      if (material) part(model, cube, material, c, -r, cell === "L" ? 0.12 : 0);
    });
  });
  return model;
}

function crosshair(m: ToyMaterials): Group {
  const model = new Group();
  part(model, new TorusGeometry(0.3, 0.075, 12, 48), m.white);
  const tick = new CapsuleGeometry(0.06, 0.2, 4, 12);
  for (let k = 0; k < 4; k++) {
    const a = (k * Math.PI) / 2;
    part(model, tick, m.white, 0.46 * Math.cos(a), 0.46 * Math.sin(a), 0).rotation.z = a + Math.PI / 2;
  }
  part(model, new TorusGeometry(0.15, 0.03, 8, 32), m.night);
  part(model, new SphereGeometry(0.07, 16, 12), m.lilac, 0, 0, 0.04);
  return model;
}

function hammer(m: ToyMaterials): Group {
  const model = new Group();
  part(model, new CapsuleGeometry(0.055, 0.82, 4, 12), m.night, 0, -0.12, 0);
  part(model, new RoundedBoxGeometry(0.62, 0.32, 0.32, 2, 0.07), m.white, 0, 0.36, 0);
  part(model, new RoundedBoxGeometry(0.1, 0.37, 0.37, 2, 0.05), m.lilac, -0.27, 0.36, 0);
  part(model, new RoundedBoxGeometry(0.1, 0.37, 0.37, 2, 0.05), m.lilac, 0.27, 0.36, 0);
  part(model, new CylinderGeometry(0.075, 0.075, 0.1, 16), m.lilac, 0, -0.42, 0);
  model.rotation.z = -0.55;
  return model;
}

function axe(m: ToyMaterials): Group {
  const model = new Group();
  part(model, new CapsuleGeometry(0.05, 0.92, 4, 12), m.night);
  const blade = new Shape();
  blade.moveTo(0, 0.12);
  blade.lineTo(0, 0.42);
  blade.quadraticCurveTo(0.22, 0.4, 0.44, 0.52);
  blade.quadraticCurveTo(0.56, 0.2, 0.4, -0.12);
  blade.quadraticCurveTo(0.24, 0.1, 0, 0.12);
  const bladeGeometry = new ExtrudeGeometry(blade, {
    depth: 0.07,
    bevelEnabled: true,
    bevelThickness: 0.03,
    bevelSize: 0.03,
    bevelSegments: 2,
    curveSegments: 16,
  });
  part(model, bladeGeometry, m.white, 0.03, 0, -0.035);
  part(model, new CylinderGeometry(0.072, 0.072, 0.34, 16), m.lilac, 0, 0.27, 0);
  part(model, new SphereGeometry(0.075, 12, 8), m.lilac, 0, -0.5, 0);
  model.rotation.z = 0.5;
  return model;
}

function paw(m: ToyMaterials): Group {
  const model = new Group();
  part(model, new CylinderGeometry(0.5, 0.5, 0.12, 48), m.white).rotation.x = Math.PI / 2;
  part(model, new TorusGeometry(0.5, 0.06, 10, 48), m.white);
  part(model, new SphereGeometry(1, 16, 12), m.violet, 0, -0.12, 0.07).scale.set(0.2, 0.16, 0.08);
  const toes: [number, number][] = [
    [-0.25, 0.04],
    [-0.09, 0.2],
    [0.09, 0.2],
    [0.25, 0.04],
  ];
  for (const [x, y] of toes) {
    part(model, new SphereGeometry(1, 12, 8), m.violet, x, y, 0.07).scale.set(0.075, 0.09, 0.06);
  }
  return model;
}

export type Toys = Record<ToySlug, Group>;

const MODELS: Record<ToySlug, (m: ToyMaterials) => Group> = {
  minecraft: pickaxe,
  cs2: crosshair,
  rust: hammer,
  valheim: axe,
  palworld: paw,
};

/** The five toys part by part, one mesh per part, on one fresh material set. */
export function buildToyParts(): Toys {
  const m = makeMaterials();
  return Object.fromEntries(TOY_SLUGS.map((slug) => [slug, normalizeToy(MODELS[slug](m))])) as Toys;
}

/**
 * Folds a normalised toy's parts into one mesh per material, in the model group's own
 * space, so the toy draws in two or three calls instead of one per part (the pickaxe has
 * 38). The triangles are the parts' own, moved where the parts stood; the surface
 * coordinates go, as the toys carry no textures. Nothing inside a toy moves after this,
 * so its inner matrices are computed once; the outer group stays the caller's to place.
 */
export function bakeToy(toy: Group): Group {
  const steps = baking(toy);
  while (!steps.next().done);
  return toy;
}

/** `bakeToy` in steps: it pauses after moving the parts and after each merged material. */
function* baking(toy: Group): Generator<void, void> {
  const model = toy.children[0]!.children[0]!;
  const byMaterial = new Map<Material, BufferGeometry[]>();
  // a geometry shared by several parts is prepared once
  const prepared = new Map<BufferGeometry, BufferGeometry>();
  for (const child of [...model.children]) {
    if (!(child instanceof Mesh)) continue;
    const source = child.geometry as BufferGeometry;
    let base = prepared.get(source);
    if (!base) {
      const bare = source.clone();
      bare.deleteAttribute("uv");
      // the rounded boxes and the blade come unindexed; an index lets them merge with the rest
      base = bare.index ? bare : mergeVertices(bare);
      prepared.set(source, base);
    }
    child.updateMatrix();
    const material = child.material as Material;
    const list = byMaterial.get(material) ?? [];
    list.push(base.clone().applyMatrix4(child.matrix));
    byMaterial.set(material, list);
    model.remove(child);
  }
  yield;
  for (const [material, geometries] of byMaterial) {
    const merged = mergeGeometries(geometries);
    if (!merged) throw new Error("toy parts could not be merged");
    model.add(new Mesh(merged, material));
    yield;
  }
  const freeze = (o: Object3D) => {
    o.updateMatrix();
    o.matrixAutoUpdate = false;
    o.children.forEach(freeze);
  };
  toy.children.forEach(freeze);
}

/** A fresh material set and five fresh toys on every call, each baked for drawing. */
export function buildToys(): Toys {
  const toys = buildToyParts();
  for (const toy of Object.values(toys)) bakeToy(toy);
  return toys;
}

/**
 * `buildToys` in short tasks: `next()` is awaited after each toy's parts and after each
 * step of its baking, so building them (a few hundred milliseconds in all on a slow machine) does not
 * hold the page. Null when
 * `stopped()` turns true on the way; what was built so far is freed.
 */
export async function buildToysApart(next: () => Promise<void>, stopped: () => boolean): Promise<Toys | null> {
  const m = makeMaterials();
  const toys: Partial<Toys> = {};
  const gone = async () => {
    await next();
    if (!stopped()) return false;
    disposeToys(toys as Toys);
    return true;
  };
  // the parts, then their baking step by step: the first toy also pays for the script
  // engine's first runs of the shared geometry code, and in one piece it was the longest task
  for (const slug of TOY_SLUGS) {
    const toy = (toys[slug] = normalizeToy(MODELS[slug](m)));
    if (await gone()) return null;
    for (const _ of baking(toy)) if (await gone()) return null;
  }
  return toys as Toys;
}

/** Frees the geometries and materials of a set built by `buildToys`. */
export function disposeToys(toys: Toys): void {
  const geometries = new Set<BufferGeometry>();
  const materials = new Set<MeshPhysicalMaterial>();
  for (const toy of Object.values(toys)) {
    toy.traverse((o) => {
      if (o instanceof Mesh) {
        geometries.add(o.geometry as BufferGeometry);
        materials.add(o.material as MeshPhysicalMaterial);
      }
    });
  }
  geometries.forEach((g) => g.dispose());
  materials.forEach((mat) => mat.dispose());
}
