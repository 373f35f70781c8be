// The interface's faces come as a style sheet of their own, asked for once the first frame is on
// screen so they never hold it back; until they arrive (or if they never do) the fallback faces
// of the font-family chains draw, and the text swaps when they are in.

export function loadFontsAfterFirstPaint(href: string, doc: Document = document): void {
  // A frame callback runs just before a paint; a task queued from it runs after that paint.
  requestAnimationFrame(() =>
    setTimeout(() => {
      const link = doc.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      doc.head.append(link);
    }),
  );
}
