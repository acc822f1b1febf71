// Placeholder until the toy stage is built: draws nothing.
export function ToyStage(_props: { className?: string }) {
  return null;
}
