/** The logo glyph: one filled shape in a 32-unit square, in the current colour. */
export const BRAND_GLYPH_PATH =
  "M7.5 5h17a2.5 2.5 0 0 1 1.9 4.1L14.6 22.5h10.9a2.5 2.5 0 0 1 0 5h-17a2.5 2.5 0 0 1-1.9-4.1L18.4 10H7.5a2.5 2.5 0 0 1 0-5Z";

export function BrandGlyph({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 32 32" width={size} height={size} fill="currentColor" aria-hidden="true" focusable="false">
      <path d={BRAND_GLYPH_PATH} />
    </svg>
  );
}

export interface BrandMarkProps {
  size?: number;
  onPeri?: boolean;
}

export function BrandMark({ size = 18, onPeri = false }: BrandMarkProps) {
  return (
    <span className="flex items-center gap-2">
      <span className={onPeri ? "text-night-900" : "text-peri-400"}>
        <BrandGlyph size={size} />
      </span>
      <span className={`text-[15px] font-semibold tracking-tight ${onPeri ? "text-night-900" : "text-mist-100"}`}>zelvo</span>
    </span>
  );
}
