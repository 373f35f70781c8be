// The dashboard's drawings. Strokes use the current text colour unless a drawing has fixed
// colours of its own, so the styles decide the colour of each state.

const line = { fill: 'none', 'stroke-linecap': 'round' } as const;

export function LogoMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" {...line} aria-hidden="true">
      <circle cx="8" cy="8" r="6.5" stroke="rgba(255,255,255,0.7)" stroke-width="1.2" />
      <ellipse cx="8" cy="8" rx="2.5" ry="6.5" stroke="rgba(255,255,255,0.5)" stroke-width="1" />
      <path d="M1.5 8H14.5" stroke="rgba(255,255,255,0.4)" stroke-width="1" />
    </svg>
  );
}

/** Three sliders: a ring with rays read as a sun, that is, as a theme switch. */
export function SettingsIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" {...line} stroke="currentColor" stroke-width="1.5" aria-hidden="true">
      <path d="M2 4H14M2 8H14M2 12H14" />
      <circle cx="5" cy="4" r="1.6" fill="var(--bg)" />
      <circle cx="10.5" cy="8" r="1.6" fill="var(--bg)" />
      <circle cx="6.5" cy="12" r="1.6" fill="var(--bg)" />
    </svg>
  );
}

/** The state beside its word, so it never rests on one letter or the colour alone. */
export function StateIcon({ protectedNow }: { protectedNow: boolean }) {
  return (
    <svg class="state-icon" width="14" height="14" viewBox="0 0 14 14" {...line} stroke="currentColor" stroke-width="1.5" aria-hidden="true">
      <path d="M7 1.5L12 3.5V7C12 9.8 9.9 11.9 7 12.5C4.1 11.9 2 9.8 2 7V3.5Z" />
      {protectedNow ? <path d="M4.8 7L6.4 8.6L9.4 5.6" /> : <path d="M5.2 5.2L8.8 8.8M8.8 5.2L5.2 8.8" />}
    </svg>
  );
}

export function GlobeDrawing() {
  return (
    <svg width="96" height="96" viewBox="0 0 96 96" {...line} stroke="currentColor" aria-hidden="true">
      <circle cx="48" cy="48" r="38" stroke-width="1" opacity="0.3" />
      <circle cx="48" cy="48" r="26" stroke-width="1" opacity="0.5" />
      <ellipse cx="48" cy="48" rx="14" ry="38" stroke-width="1" opacity="0.4" />
      <ellipse cx="48" cy="48" rx="38" ry="14" stroke-width="1" opacity="0.4" />
      <ellipse cx="48" cy="48" rx="38" ry="22" stroke-width="0.7" opacity="0.2" />
      <circle cx="48" cy="48" r="3" fill="currentColor" stroke="none" opacity="0.6" />
    </svg>
  );
}

export function PowerIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 20 20" {...line} stroke="currentColor" stroke-width="2" aria-hidden="true">
      <path d="M10 3V8" />
      <path d="M6.3 5.3A6 6 0 1 0 13.7 5.3" />
    </svg>
  );
}

export function DownArrow() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" {...line} stroke="var(--accent)" stroke-width="1.5" aria-hidden="true">
      <path d="M6 2V10M2.5 6.5L6 10L9.5 6.5" />
    </svg>
  );
}

export function UpArrow() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" {...line} stroke="var(--coral)" stroke-width="1.5" aria-hidden="true">
      <path d="M6 10V2M2.5 5.5L6 2L9.5 5.5" />
    </svg>
  );
}

export function SmallGlobe() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" {...line} stroke="currentColor" stroke-width="1.4" aria-hidden="true">
      <circle cx="8" cy="8" r="6.5" />
      <ellipse cx="8" cy="8" rx="2.5" ry="6.5" />
      <path d="M1.5 8H14.5" />
    </svg>
  );
}

export function RouteIcon() {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 16 16"
      {...line}
      stroke="currentColor"
      stroke-width="1.4"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d="M2 4H10A2 2 0 0 1 10 8H6A2 2 0 0 0 6 12H14" />
      <path d="M11 1L14 4L11 7" />
      <path d="M5 9L2 12L5 15" />
    </svg>
  );
}
