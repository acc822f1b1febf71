export interface AvatarProps {
  name: string;
  image?: string | null;
  size: number;
  onPeri?: boolean;
}

/** First character (not UTF-16 unit) of the name, upper case. */
export function initialOf(name: string): string {
  const first = Array.from(String(name ?? "").trim())[0] ?? "";
  return first.toUpperCase();
}

export function Avatar({ name, image, size, onPeri = false }: AvatarProps) {
  if (image) {
    return (
      <img
        src={image}
        alt=""
        width={size}
        height={size}
        className="shrink-0 rounded-full object-cover"
        style={{ width: size, height: size }}
      />
    );
  }
  // the name stands beside it: the initial is the picture's stand-in, not a word to read
  return (
    <span
      aria-hidden="true"
      className={`flex shrink-0 items-center justify-center rounded-full font-black text-white ${
        onPeri ? "bg-night-950/35" : "bg-peri-500"
      }`}
      style={{ width: size, height: size, fontSize: size * 0.4, lineHeight: 1 }}
    >
      {initialOf(name)}
    </span>
  );
}
