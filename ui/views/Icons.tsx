import type { ReactNode, SVGProps } from "react";

export type IconProps = Omit<SVGProps<SVGSVGElement>, "children"> & { size?: number };

function line(body: ReactNode, strokeWidth = 1.8) {
  return function Icon({ size = 24, ...rest }: IconProps) {
    return (
      <svg
        viewBox="0 0 24 24"
        width={size}
        height={size}
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {body}
      </svg>
    );
  };
}

function Discord({ size = 24, ...rest }: IconProps) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="currentColor" aria-hidden="true" focusable="false" {...rest}>
      <path
        fillRule="evenodd"
        d="M19.3 5.4A17 17 0 0 0 15 4l-.6 1.2a15.6 15.6 0 0 0-4.8 0L9 4a17 17 0 0 0-4.3 1.4C2 9.4 1.3 13.3 1.6 17.2A17.2 17.2 0 0 0 6.9 20l1.1-1.8a11 11 0 0 1-1.7-.9l.4-.3a12.2 12.2 0 0 0 10.6 0l.4.3c-.5.4-1.1.7-1.7.9l1.1 1.8a17.1 17.1 0 0 0 5.3-2.8c.4-4.5-.7-8.4-3.1-11.8ZM8.7 14.8c-1 0-1.9-1-1.9-2.1s.8-2.1 1.9-2.1 1.9 1 1.9 2.1-.8 2.1-1.9 2.1Zm6.6 0c-1 0-1.9-1-1.9-2.1s.8-2.1 1.9-2.1 1.9 1 1.9 2.1-.8 2.1-1.9 2.1Z"
      />
    </svg>
  );
}

export const Icons = {
  Server: line(
    <>
      <rect x="3" y="4" width="18" height="7" rx="2" />
      <rect x="3" y="13" width="18" height="7" rx="2" />
      <path d="M7 7.5h.01M7 16.5h.01" />
    </>,
  ),
  Gamepad: line(
    <>
      <path d="M7 7h10a5 5 0 0 1 4.9 6l-.7 3.3a2.5 2.5 0 0 1-4.3 1.2L14.8 15H9.2l-2.1 2.5a2.5 2.5 0 0 1-4.3-1.2L2.1 13A5 5 0 0 1 7 7Z" />
      <path d="M8 9.5v4M6 11.5h4" />
      <path d="M15.5 10.5h.01M17.5 12.5h.01" />
    </>,
  ),
  User: line(
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21a8 8 0 0 1 16 0" />
    </>,
  ),
  Arrow: line(<path d="m9 6 6 6-6 6" />),
  External: line(
    <>
      <path d="M14 4h6v6" />
      <path d="M20 4 11 13" />
      <path d="M19 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2h4" />
    </>,
  ),
  Copy: line(
    <>
      <rect x="9" y="9" width="12" height="12" rx="2.5" />
      <path d="M15 9V5.5A2.5 2.5 0 0 0 12.5 3h-7A2.5 2.5 0 0 0 3 5.5v7A2.5 2.5 0 0 0 5.5 15H9" />
    </>,
  ),
  Check: line(<path d="m5 12.5 4.5 4.5L19 7.5" />, 2.4),
  Back: line(<path d="m15 6-6 6 6 6" />),
  Memory: line(
    <>
      <rect x="2.5" y="6" width="19" height="10" rx="2" />
      <path d="M7 9v4M10.3 9v4M13.7 9v4M17 9v4" />
      <path d="M6 16v3M10 16v3M14 16v3M18 16v3" />
    </>,
  ),
  Cpu: line(
    <>
      <rect x="5" y="5" width="14" height="14" rx="2.5" />
      <rect x="9" y="9" width="6" height="6" rx="1" />
      <path d="M2 9.5h3M2 14.5h3M19 9.5h3M19 14.5h3" />
    </>,
  ),
  Disk: line(
    <>
      <rect x="3" y="4" width="18" height="16" rx="2.5" />
      <path d="M3 13h18" />
      <path d="M7 16.5h.01M10.5 16.5h.01" />
    </>,
  ),
  Users: line(
    <>
      <circle cx="9" cy="8" r="3.5" />
      <path d="M2.5 20a6.5 6.5 0 0 1 13 0" />
      <path d="M15 4.6a3.5 3.5 0 0 1 0 6.8" />
      <path d="M18 14.2a6.5 6.5 0 0 1 3.5 5.8" />
    </>,
  ),
  Discord,
};

export type IconName = keyof typeof Icons;
