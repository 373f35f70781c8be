// Whether a typed text is an IP address the back end takes as a resolver: dotted IPv4 without
// leading zeros, or IPv6 text (hex groups, at most one "::", an IPv4 tail allowed).

const V4_PART = /^(0|[1-9]\d{0,2})$/;
const HEX_GROUP = /^[0-9a-fA-F]{1,4}$/;

function isIpv4(text: string): boolean {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => V4_PART.test(p) && Number(p) <= 255);
}

/** Groups of one side of "::"; -1 when one is malformed. An IPv4 tail counts two, last only. */
function groupCount(side: string, holdsLast: boolean): number {
  if (side === '') return 0;
  const groups = side.split(':');
  let count = 0;
  for (const [i, group] of groups.entries()) {
    if (holdsLast && i === groups.length - 1 && group.includes('.')) {
      if (!isIpv4(group)) return -1;
      count += 2;
    } else if (HEX_GROUP.test(group)) {
      count += 1;
    } else {
      return -1;
    }
  }
  return count;
}

function isIpv6(text: string): boolean {
  const gap = text.indexOf('::');
  if (gap < 0) return groupCount(text, true) === 8;
  if (text.indexOf('::', gap + 1) >= 0) return false;
  const before = groupCount(text.slice(0, gap), false);
  const after = groupCount(text.slice(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

export function isIpAddress(text: string): boolean {
  return isIpv4(text) || isIpv6(text);
}
