import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { PageFrame, PrimaryButton, RadioCircle, SettingsRow, Toggle } from '../../ui/views/controls';
import { installFakeHost, removeFakeHost } from './fake-host';

afterEach(() => {
  cleanup();
  removeFakeHost();
});

describe('page frame', () => {
  it('starts a window drag from the strip on a primary-button press only', () => {
    const host = installFakeHost();
    const { container } = render(<PageFrame header={<div class="header" />}>body</PageFrame>);
    const strip = container.querySelector('.app > .titlebar')!;
    fireEvent.mouseDown(strip, { button: 2 });
    expect(host.drags).toBe(0);
    fireEvent.mouseDown(strip, { button: 0 });
    expect(host.drags).toBe(1);
    expect([...container.querySelector('.app')!.children].map((c) => c.className)).toEqual([
      'titlebar',
      'header',
      'page-content',
    ]);
  });
});

describe('Toggle', () => {
  it.each([true, false])('shows the value %s it is given and asks its owner to flip it', (on) => {
    const onChange = vi.fn();
    const { container } = render(<Toggle on={on} onChange={onChange} />);
    const button = container.querySelector('button.toggle')!;
    expect(button.classList.contains(on ? 'on' : 'off')).toBe(true);
    expect(button.getAttribute('aria-checked')).toBe(String(on));
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledTimes(1);
    // The toggle holds no value of its own: without a new value from its owner it stays.
    expect(button.classList.contains(on ? 'on' : 'off')).toBe(true);
  });
});

describe('RadioCircle', () => {
  it('holds the dot only when active', () => {
    const { container, rerender } = render(<RadioCircle active={false} />);
    expect(container.querySelector('.radio-circle.active, .radio-dot')).toBeNull();
    rerender(<RadioCircle active />);
    expect(container.querySelector('.radio-circle.active > .radio-dot')).not.toBeNull();
  });
});

describe('buttons and rows', () => {
  it('a disabled primary button ignores presses', () => {
    const onClick = vi.fn();
    const { container } = render(
      <PrimaryButton disabled onClick={onClick}>
        Go
      </PrimaryButton>,
    );
    fireEvent.click(container.querySelector('.btn-primary')!);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('a settings row puts its label left of its control', () => {
    const { container } = render(
      <SettingsRow label="DNS">
        <span class="settings-row-value">1.1.1.1</span>
      </SettingsRow>,
    );
    const row = container.querySelector('.settings-row')!;
    expect([...row.children].map((c) => c.textContent)).toEqual(['DNS', '1.1.1.1']);
  });
});
