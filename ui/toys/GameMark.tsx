import type { SVGProps } from "react";

export interface GameMarkProps extends SVGProps<SVGSVGElement> {
  slug: string;
}

const TILT = "rotate(-35 32 32)";
const SOLID = { fill: "currentColor", stroke: "none" } as const;

function drawing(slug: string) {
  switch (slug) {
    case "minecraft":
      return (
        <g transform={TILT}>
          <path d="M32 60V18" strokeWidth={5} />
          <path d="M5 26C17 8 47 8 59 26l-4.5 2.5C44 17 20 17 9.5 28.5Z" {...SOLID} />
          <rect x={27} y={13} width={10} height={9} rx={2} {...SOLID} />
        </g>
      );
    case "rust":
      return (
        <g transform={TILT}>
          <path d="M32 60V22" strokeWidth={5} />
          <rect x={13} y={7} width={38} height={16} rx={3.5} {...SOLID} />
          <path d="M24 7v16M40 7v16" stroke="rgba(30,26,120,0.35)" strokeWidth={2} />
        </g>
      );
    case "valheim":
      return (
        <g transform={TILT}>
          <path d="M28 60V6" strokeWidth={5} />
          <path d="M30 15 47 4c9 11 9 27 0 38L30 30Z" {...SOLID} />
        </g>
      );
    case "palworld":
      return (
        <g {...SOLID}>
          <path d="M32 33c-8 0-14 8-14 14 0 4.5 3 7 6.5 7 3.3 0 4.4-2.2 7.5-2.2s4.2 2.2 7.5 2.2c3.5 0 6.5-2.5 6.5-7 0-6-6-14-14-14Z" />
          <ellipse cx={16.5} cy={27} rx={5} ry={6.5} transform="rotate(-20 16.5 27)" />
          <ellipse cx={26} cy={16} rx={5} ry={6.8} />
          <ellipse cx={38} cy={16} rx={5} ry={6.8} />
          <ellipse cx={47.5} cy={27} rx={5} ry={6.5} transform="rotate(20 47.5 27)" />
        </g>
      );
    default: // cs2, and any slug we don't know
      return (
        <g strokeWidth={4}>
          <circle cx={32} cy={32} r={16} />
          <path d="M32 6v11M32 47v11M6 32h11M47 32h11" />
          <circle cx={32} cy={32} r={3} {...SOLID} />
        </g>
      );
  }
}

/** The flat drawing of a game, stroked in the current text colour. */
export function GameMark({ slug, ...rest }: GameMarkProps) {
  return (
    <svg
      viewBox="0 0 64 64"
      fill="none"
      stroke="currentColor"
      strokeWidth={3.2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {drawing(slug)}
    </svg>
  );
}
