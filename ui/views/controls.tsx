// The look every page shares: the page frame with its drag strip, the two headers and the
// small controls. View files compose these and keep only what is theirs.

import type { ComponentChildren, JSX } from 'preact';
import { startDrag } from '../bridge';
import { navigate } from '../router';
import { t } from '../store';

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
      <main class="page-content">{children}</main>
    </div>
  );
}

export function Header({ children }: { children?: ComponentChildren }) {
  return <header class="header">{children}</header>;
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
    <header class="back-header">
      <button type="button" class="back-btn" aria-label={t('btn.back')} onClick={() => navigate('/')}>
        <ChevronLeft />
      </button>
      <h1 class="page-title">{title}</h1>
    </header>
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

/** A setting's name (the control is named by it too) and, under it, what it does in one line. */
export function SettingsRow({ label, hint, children }: { label: string; hint?: string; children?: ComponentChildren }) {
  return (
    <div class="settings-row">
      {hint ? (
        <span class="settings-row-text">
          <span class="settings-row-label" aria-hidden="true">
            {label}
          </span>
          <span class="settings-row-hint">{hint}</span>
        </span>
      ) : (
        <span class="settings-row-label" aria-hidden="true">
          {label}
        </span>
      )}
      {children}
    </div>
  );
}

export interface Choice {
  value: string;
  label: string;
}

/**
 * A value picked from a list. The list popup is the system's own, so it is reachable and
 * readable everywhere; the control is named by what it sets.
 */
export function ChoiceSelect({ label, value, choices, onChoose }: {
  label: string;
  value: string;
  choices: readonly Choice[];
  onChoose: (value: string) => void;
}) {
  return (
    <span class="choice-select">
      <select
        class="settings-row-value"
        aria-label={label}
        value={value}
        onChange={(e) => onChoose(e.currentTarget.value)}
      >
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </span>
  );
}

const NEXT_KEYS: Readonly<Record<string, number>> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

/**
 * Arrow keys, Home and End within a group of items marked `data-roving`; Tab leaves the group
 * (only one item is in the tab order, see `rovingTabIndex`). With `select`, the item reached
 * is also pressed, as arrow keys do in a radio group.
 */
export function onRovingKey(e: KeyboardEvent, select = false): void {
  const group = e.currentTarget as HTMLElement;
  const items = Array.from(group.querySelectorAll<HTMLElement>('[data-roving]'));
  const at = items.indexOf(document.activeElement as HTMLElement);
  if (items.length === 0 || at < 0) return;
  let next: number;
  if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  else if (Object.hasOwn(NEXT_KEYS, e.key)) next = (at + NEXT_KEYS[e.key] + items.length) % items.length;
  else return;
  e.preventDefault();
  items[next].focus();
  if (select) items[next].click();
}

/** The one item of a group in the tab order: the chosen one, else the first. */
export function rovingTabIndex(index: number, chosenIndex: number): number {
  return index === (chosenIndex < 0 ? 0 : chosenIndex) ? 0 : -1;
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
