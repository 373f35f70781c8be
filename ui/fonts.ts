// The interface's faces come as a style sheet of their own, asked for once the first frame is on
// screen so they never hold it back; until they arrive (or if they never do) the fallback faces
// of the font-family chains draw, and the text swaps when they are in.

/** What the loader needs of the window; a test hands in its own. */
export interface PaintClock {
  PerformanceObserver?: typeof PerformanceObserver;
  requestAnimationFrame(callback: FrameRequestCallback): number;
  setTimeout(callback: () => void): unknown;
}

export function loadFontsAfterFirstPaint(href: string, doc: Document = document, clock: PaintClock = window): void {
  const add = () => {
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    doc.head.append(link);
  };
  // The engine's own record of its first paint is the sure sign: a frame callback runs before the
  // frame is produced, and the frame reaches the screen later still, so a task queued from the
  // callback could run before the paint counts as done.
  const Observer = clock.PerformanceObserver;
  if (Observer?.supportedEntryTypes?.includes('paint')) {
    const observer = new Observer((entries) => {
      if (entries.getEntries().length === 0) return;
      observer.disconnect();
      clock.setTimeout(add);
    });
    observer.observe({ type: 'paint', buffered: true });
    return;
  }
  clock.requestAnimationFrame(() => clock.setTimeout(add));
}
