// The host interface section: the USB LAN to the host (the Redfish host
// interface), both of its ends as the BMC tells them, and its switch. A
// switch that takes away the USB LAN this page came through is a trial the
// service runs (it says so; the page shows its words).

import { h, replace } from './dom.js';
import { request, messages } from './api.js';
import { words } from './words.js';

export const HOST_IF = '/redfish/v1/Managers/bmc/HostInterfaces/1';
const out = h('p', { class: 'outcome', role: 'status' });
let etag = '';

function list(a) {
    return Array.isArray(a) && a.length ? a.join(', ') : 'none';
}

// Renders the section from the host interface hi (null: the BMC has none
// in the mode in force, or did not answer).
export function renderHost(el, hi, tag, ctx) {
    if (!hi) {
        replace(el, h('h3', { text: 'Host interface' }), h('p', { class: 'muted', text: 'The BMC has no USB LAN to the host in the mode in force.' }), out);
        return;
    }
    etag = tag || '';
    const t = (hi.Oem && hi.Oem.Tarmel) || {};
    const bmc = t.BMCEnd || {};
    const host = t.HostEnd || {};
    const on = hi.InterfaceEnabled === true;
    const conditions = ((hi.Status && hi.Status.Conditions) || []).map((c) => c.Message).filter(Boolean);
    replace(el,
        h('h3', { text: 'Host interface (USB LAN to the host)' }),
        h('p', {}, 'The USB LAN is ', h('strong', { id: 'host-if-state', text: on ? 'on' : 'off' }),
            ` · address type: ${t.AddressTypeMeaning || 'not known'}`),
        h('dl', { class: 'ends' },
            h('dt', { text: `BMC end (${bmc.Device || 'no device'})` }),
            h('dd', { id: 'host-if-bmc' }, bmc.LinkStatus === 'LinkUp' ? '' : 'link down · ', `in force: ${list(bmc.IPv4AddressesInForce)}`,
                ` · configured: ${bmc.ConfiguredIPv4Address || 'none'}`),
            h('dt', { text: 'Host end' }),
            h('dd', { id: 'host-if-host' }, `${host.IPv4Address || 'not known'} (${host.Meaning || 'source not known'})`,
                host.IPv6Address ? ` · IPv6 ${host.IPv6Address}` : '')),
        conditions.length ? h('ul', { class: 'plain notes' }, conditions.map((m) => h('li', { text: m }))) : null,
        h('div', { class: 'actions' }, h('button', {
            type: 'button',
            id: 'host-if-switch',
            text: on ? 'Switch the USB LAN off' : 'Switch the USB LAN on',
            onclick: () => flip(!on, ctx),
        })),
        out);
}

async function flip(on, ctx) {
    out.className = 'outcome muted';
    out.textContent = on ? 'Switching the USB LAN on…' : 'Switching the USB LAN off…';
    const r = await request('PATCH', HOST_IF, { body: { InterfaceEnabled: on }, etag });
    const said = messages(r.body).map(words);
    if (r.ok) {
        out.className = 'outcome ok';
        // A trial's answer carries the service's words of what happens.
        out.textContent = said.length ? said.join(' ') : `Done: the USB LAN is ${on ? 'on' : 'off'}.`;
        ctx.refresh();
        return;
    }
    out.className = 'outcome bad';
    out.textContent = `Refused (HTTP ${r.status}); nothing was changed.${said.length ? ` ${said.join(' ')}` : ''}`;
}
