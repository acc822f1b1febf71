export interface StatusBadgeProps {
  label: string;
  /** CSS colour of the dot, such as a status table's `dot`. */
  dot: string;
  className?: string;
}

export function StatusBadge({ label, dot, className = "" }: StatusBadgeProps) {
  return (
    <span className={`inline-flex items-center gap-2 rounded-full bg-night-950/35 px-3 py-1.5 backdrop-blur-sm ${className}`}>
      <span className="size-2 shrink-0 rounded-full" style={{ background: dot }} aria-hidden="true" />
      <span className="text-[12px] font-semibold text-white">{label}</span>
    </span>
  );
}
