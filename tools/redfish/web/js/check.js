// Checks the browser makes before it sends anything: shapes and ranges that
// are easy to tell here. The service judges everything again.

const OCTET = '(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)';
const IPV4 = new RegExp(`^${OCTET}(\\.${OCTET}){3}$`);
const HOST_LABEL = /^(?!-)[A-Za-z0-9-]{1,63}(?<!-)$/;

export function isIPv4(s) {
    return IPV4.test(s);
}

export function isIPv6(s) {
    if (!s.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(s)) {
        return false;
    }
    try {
        new URL(`http://[${s}]/`);
        return true;
    } catch {
        return false;
    }
}

// The canonical text of an IPv6 address (as the URL parser writes it).
export function canonicalIPv6(s) {
    try {
        return new URL(`http://[${s}]/`).hostname.slice(1, -1);
    } catch {
        return s;
    }
}

export function isHostName(s) {
    return HOST_LABEL.test(s);
}

export function prefixToMask(p) {
    const bits = p === 0 ? 0 : (0xffffffff << (32 - p)) >>> 0;
    return [24, 16, 8, 0].map((s) => (bits >>> s) & 255).join('.');
}

// The prefix length of a contiguous mask, or -1.
export function maskToPrefix(mask) {
    if (!isIPv4(mask || '')) {
        return -1;
    }
    const n = mask.split('.').reduce((a, o) => ((a << 8) | Number(o)) >>> 0, 0);
    const inv = ~n >>> 0;
    if ((inv & (inv + 1)) !== 0) {
        return -1;
    }
    let p = 0;
    for (let b = n; b & 0x80000000; b = (b << 1) >>> 0) {
        p++;
    }
    return p;
}

// A whole number in [min, max] written in the field, or null.
export function intIn(text, min, max) {
    if (!/^\d{1,6}$/.test(text)) {
        return null;
    }
    const n = Number(text);
    return n >= min && n <= max ? n : null;
}

// Name servers written with commas or blanks between them.
export function splitList(text) {
    return text.split(/[\s,]+/).filter(Boolean);
}
