// The look every page shares: the page frame with its drag strip, the two headers and the
// small controls. View files compose these and keep only what is theirs.

import type { ComponentChildren, JSX } from 'preact';
import { startDrag } from '../bridge';
import { navigate } from '../router';

export function TitleBar() {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button === 0) startDrag();
  };
  return <div class="titlebar" onMouseDown={onMouseDown} />;
}

export function PageFrame({ header, children }: { header: ComponentChildren; children?: ComponentChildren }) {
  return (
    <div class="app">
      <TitleBar />
      {header}
      <div class="page-content">{children}</div>
    </div>
  );
}

export function Header({ children }: { children?: ComponentChildren }) {
  return <div class="header">{children}</div>;
}

export function ChevronLeft() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" aria-hidden="true">
      <path d="M9 3L5 7L9 11" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

export function ChevronRight() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" aria-hidden="true">
      <path d="M5 3L9 7L5 11" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

export function BackHeader({ title }: { title: string }) {
  return (
    <div class="back-header">
      <button type="button" class="back-btn" aria-label="Back" onClick={() => navigate('/')}>
        <ChevronLeft />
      </button>
      <span class="page-title">{title}</span>
    </div>
  );
}

export function SectionLabel({ children, class: extra }: { children?: ComponentChildren; class?: string }) {
  return <div class={extra ? `section-label ${extra}` : 'section-label'}>{children}</div>;
}

export function RadioCircle({ active }: { active: boolean }) {
  return <span class={active ? 'radio-circle active' : 'radio-circle'}>{active && <span class="radio-dot" />}</span>;
}

export function Toggle({ on, onChange, label }: { on: boolean; onChange: () => void; label?: string }) {
  return (
    <button
      type="button"
      class={on ? 'toggle on' : 'toggle off'}
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onChange}
    >
      <span class="toggle-thumb" />
    </button>
  );
}

export function SettingsRow({ label, children }: { label: string; children?: ComponentChildren }) {
  return (
    <div class="settings-row">
      <span class="settings-row-label">{label}</span>
      {children}
    </div>
  );
}

type ButtonProps = JSX.ButtonHTMLAttributes<HTMLButtonElement>;

function styled(role: string) {
  return function StyledButton({ class: extra, type = 'button', ...rest }: ButtonProps) {
    return <button type={type} class={extra ? `${role} ${extra}` : role} {...rest} />;
  };
}

export const PrimaryButton = styled('btn-primary');
export const DangerButton = styled('btn-danger');
export const OutlineButton = styled('btn-outline');
export const IconButton = styled('icon-btn');
