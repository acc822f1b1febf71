/**
 * Where a key moves a radio group's choice, as a radio group answers the keyboard: the
 * arrows to the next or previous option, round the ends, Home and End to the first and
 * last. null for any other key, and for an empty group.
 */
export function radioStep(key: string, at: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return (at + 1) % count;
    case "ArrowUp":
    case "ArrowLeft":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
