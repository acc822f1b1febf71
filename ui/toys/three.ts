// The part of three.js the stage itself uses. Importing it by name, rather than the whole
// namespace, lets the bundler drop what no toy needs from the on-demand chunk.
export {
  ACESFilmicToneMapping,
  Box3,
  CubeUVReflectionMapping,
  DataTexture,
  DirectionalLight,
  Group,
  HalfFloatType,
  LinearFilter,
  LinearSRGBColorSpace,
  OrthographicCamera,
  PMREMGenerator,
  RGBAFormat,
  Scene,
  Vector3,
  WebGLRenderer,
} from "three";
