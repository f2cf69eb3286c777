// Trial changes: whether a change moves the address this page came from,
// the running trial of an interface, and its time left on the BMC's clock.

import { h, clock } from './dom.js';
import { canonicalIPv6 } from './check.js';

export const TRIAL_SECONDS = 120;

// The page's own address as the BMC writes it.
export function pageHost() {
    const host = location.hostname;
    return host.startsWith('[') ? canonicalIPv6(host.slice(1, -1)) : host;
}

function addresses(e) {
    return [...(e.IPv4Addresses || []), ...(e.IPv6Addresses || [])]
        .filter((a) => a && a.Address)
        .map((a) => (a.Address.includes(':') ? canonicalIPv6(a.Address) : a.Address));
}

export function holdsPageAddress(e) {
    return addresses(e).includes(pageHost());
}

const V4_KEYS = ['IPv4StaticAddresses', 'DHCPv4'];
const V6_KEYS = ['IPv6StaticAddresses', 'StatelessAddressAutoConfig', 'DHCPv6'];

// Whether body may take the page's address off interface e.
export function movesPage(e, body) {
    if (!holdsPageAddress(e)) {
        return false;
    }
    const keys = [...(pageHost().includes(':') ? V6_KEYS : V4_KEYS), 'VLAN', 'InterfaceEnabled'];
    return keys.some((k) => k in body);
}

// The page's address after the change, when the form tells it.
export function newPageUrl(body) {
    const host = pageHost();
    let next = null;
    if (host.includes(':')) {
        const a = (body.IPv6StaticAddresses || [])[0];
        next = a && a.Address ? `[${a.Address}]` : null;
    } else if (!(body.DHCPv4 && body.DHCPv4.DHCPEnabled)) {
        const a = (body.IPv4StaticAddresses || [])[0];
        next = a && a.Address && a.Address !== host ? a.Address : null;
    }
    return next ? `${location.protocol}//${next}${location.port ? `:${location.port}` : ''}/` : null;
}

// {deadline: Date|null, previous, confirm, cancel} while a trial runs.
export function trialOf(e) {
    const t = e && e.Oem && e.Oem.Tarmel && e.Oem.Tarmel.Trial;
    if (!t || typeof t !== 'object') {
        return null;
    }
    const actions = (e.Actions && e.Actions.Oem) || {};
    const target = (name) => actions[`#TarmelEthernetInterface.${name}`] && actions[`#TarmelEthernetInterface.${name}`].target;
    const when = Date.parse(t.Deadline);
    return { deadline: Number.isNaN(when) ? null : new Date(when), previous: t.Previous, by: typeof t.By === 'string' ? t.By : '', confirm: target('Confirm'), cancel: target('Cancel') };
}

// Whether the settings a trial would put back hold the page's address (the
// page is then at the old address, and logging in here confirms nothing).
export function previousHoldsPage(trial) {
    const host = pageHost();
    const words = JSON.stringify(trial.previous ?? '').split(/[^0-9A-Fa-f:.]+/).map((w) => (w.includes(':') ? canonicalIPv6(w) : w));
    return words.includes(host);
}

// "Address 192.168.10.41, …" from the Previous object.
export function describePrevious(prev) {
    const out = [];
    const walk = (v, path) => {
        if (out.length >= 8) {
            return;
        }
        if (v && typeof v === 'object') {
            for (const [k, x] of Object.entries(v)) {
                walk(x, /^\d+$/.test(k) ? path : k);
            }
        } else if (v !== null && v !== undefined && v !== '') {
            out.push(path ? `${path} ${v}` : String(v));
        }
    };
    walk(prev, '');
    return out.join(', ');
}

// The BMC's clock minus the browser's, from the Date header of an answer.
let skewMs = 0;
export function learnClock(headers) {
    const d = Date.parse(headers.get('Date') || '');
    if (!Number.isNaN(d)) {
        skewMs = d - Date.now();
    }
}

// A span that counts down to deadline (BMC time) every second.
export function countdown(deadline) {
    return h('span', { class: 'countdown', dataset: { deadline: deadline ? String(deadline.getTime()) : '' } });
}

export function tick() {
    for (const el of document.querySelectorAll('.countdown')) {
        const at = Number(el.dataset.deadline);
        if (!at) {
            el.textContent = 'time left unknown';
            continue;
        }
        const left = Math.ceil((at - (Date.now() + skewMs)) / 1000);
        const local = clock(new Date(at - skewMs));
        el.textContent = left > 0 ? `${left} s left (until ${local})` : `time is up (${local}): the previous settings are being put back`;
    }
}
