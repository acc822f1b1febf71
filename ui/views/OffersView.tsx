// Placeholder until the view is built: its place stays empty.
export function OffersView(_props: Record<string, unknown>) {
  return null;
}
