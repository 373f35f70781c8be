// The dashboard's elapsed-time text: "mm:ss" below an hour, "h:mm:ss" from then on.

const twoDigits = (n: number) => String(n).padStart(2, '0');

export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  const tail = `${twoDigits(minutes)}:${twoDigits(rest)}`;
  return hours > 0 ? `${hours}:${tail}` : tail;
}
