// Placeholder until the view is built: its place stays empty.
export function AccountView(_props: Record<string, unknown>) {
  return null;
}
