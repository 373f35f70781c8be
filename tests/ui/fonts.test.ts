import { describe, expect, it } from 'vitest';
import { loadFontsAfterFirstPaint, type PaintClock } from '../../ui/fonts';

// A window whose paint records and frames the test releases by hand.
function fakeClock(paintTiming: boolean) {
  const frames: FrameRequestCallback[] = [];
  const tasks: (() => void)[] = [];
  let report: ((entries: { getEntries(): unknown[] }) => void) | undefined;
  let disconnected = false;
  class Observer {
    static supportedEntryTypes = paintTiming ? ['paint', 'resource'] : ['resource'];
    constructor(callback: (entries: { getEntries(): unknown[] }) => void) {
      report = callback;
    }
    observe(options: { type: string; buffered: boolean }) {
      expect(options).toEqual({ type: 'paint', buffered: true });
    }
    disconnect() {
      disconnected = true;
    }
  }
  const clock: PaintClock = {
    PerformanceObserver: Observer as unknown as typeof PerformanceObserver,
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback) => tasks.push(callback),
  };
  const runTasks = () => tasks.splice(0).forEach((task) => task());
  return { clock, frames, runTasks, paint: (n: number) => report?.({ getEntries: () => Array(n).fill({}) }), disconnected: () => disconnected };
}

const sheets = () => [...document.head.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'));

describe('the faces load after the first paint', () => {
  it('waits for the engine to record a paint, then asks once', () => {
    document.head.innerHTML = '';
    const fake = fakeClock(true);
    loadFontsAfterFirstPaint('/fonts.css', document, fake.clock);
    fake.frames.forEach((frame) => frame(0)); // frames alone are not the paint
    fake.runTasks();
    fake.paint(0);
    fake.runTasks();
    expect(sheets()).toEqual([]);
    fake.paint(1);
    fake.runTasks();
    expect(sheets()).toEqual(['/fonts.css']);
    expect(fake.disconnected()).toBe(true);
  });

  it('falls back to the task after the first frame where paints are not recorded', () => {
    document.head.innerHTML = '';
    const fake = fakeClock(false);
    loadFontsAfterFirstPaint('/fonts.css', document, fake.clock);
    fake.runTasks();
    expect(sheets()).toEqual([]);
    fake.frames.forEach((frame) => frame(0));
    fake.runTasks();
    expect(sheets()).toEqual(['/fonts.css']);
  });
});
