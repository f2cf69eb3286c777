// The network mode section: the mode in force, the modes of the BMC with
// what each means and its devices, a switch (a trial when it moves the
// page's own interface: the service says so, and the page links the
// address the BMC will answer on), and the owner of the default route,
// which can be moved to another member of the mode in force.

import { h, replace } from './dom.js';
import { request, messages } from './api.js';
import { words } from './words.js';
import * as trial from './trial.js';

export const MANAGER = '/redfish/v1/Managers/bmc';
// The outcome of the last switch, kept across the section's renders.
const out = h('p', { class: 'outcome', role: 'status' });
const routeOut = h('span', { class: 'outcome', role: 'status' });
// The member picked for the route, kept across renders.
let picked = '';

function ownerText(t) {
    const o = t.DefaultRouteOwner && t.DefaultRouteOwner['@odata.id'];
    return o ? o.slice(o.lastIndexOf('/') + 1) : 'not known';
}

function answerLink(address) {
    if (!address || !/^\d+\.\d+\.\d+\.\d+$/.test(address)) {
        return address ? `The BMC answers on ${address} then.` : 'The address the BMC answers on then is not known here.';
    }
    const url = `${location.protocol}//${address}${location.port ? `:${location.port}` : ''}/`;
    return h('span', {}, 'The BMC answers on ', h('a', { href: url, text: url }), ' then.');
}

// Renders the section from the manager resource m; ctx.refresh() reads again.
export function renderModes(el, m, ctx) {
    const t = (m && m.Oem && m.Oem.Tarmel) || {};
    const nm = t.NetworkMode || {};
    const rows = (nm.Modes || []).map((mode) => {
        const switches = (mode.SwitchWith || []).filter((s) => s.InterfaceMode);
        const here = mode.InForce;
        return h('li', { class: here ? 'mode current' : 'mode' },
            h('strong', { text: `Net mode ${mode.NetMode}${mode.Name ? ` (${mode.Name})` : ''}` }),
            here ? h('span', { class: 'tag', text: 'in force' }) : null,
            mode.Enabled ? null : h('span', { class: 'tag warn', text: 'not enabled' }),
            h('div', { class: 'muted small', text: `Devices: ${(mode.Devices || []).map((d) => `${d.Name} (${d.Type})`).join(', ') || 'none'}` }),
            here || !mode.Enabled ? null : h('div', { class: 'actions' }, switches.slice(0, 3).map((s) => h('button', {
                type: 'button',
                text: `Switch to ${s.Meaning}`,
                onclick: () => switchTo(s.InterfaceMode, mode, out, ctx),
            }))));
    });
    const running = nm.Trial;
    replace(el,
        h('h3', { text: 'Network mode' }),
        h('p', {}, 'In force: ', h('strong', { text: nm.Meaning || 'not known' }), nm.NetMode ? ` (net mode ${nm.NetMode})` : '',
            ' · default route on ', h('strong', { text: ownerText(t) })),
        running ? h('div', { class: 'banner warn trial' },
            h('p', {}, h('strong', { text: `Trial mode switch${running.By ? ` by ${running.By}` : ''}: ` }),
                'unless it is confirmed, the BMC goes back to the mode before it · ',
                trial.countdown(new Date(Date.parse(running.Deadline)))),
            h('div', { class: 'actions' },
                h('button', { type: 'button', class: 'primary', text: 'Confirm the mode', onclick: () => act('ConfirmNetworkMode', out, ctx) }),
                h('button', { type: 'button', text: 'Cancel the switch', onclick: () => act('CancelNetworkMode', out, ctx) }))) : null,
        h('ul', { class: 'plain modes' }, rows),
        out,
        routeForm(t, ctx));
    trial.tick();
}

// Moves the default route to another member of the mode in force.
function routeForm(t, ctx) {
    const now = t.DefaultRouteOwner && t.DefaultRouteOwner['@odata.id'];
    const others = (ctx.members || []).filter((u) => u !== now);
    if (!others.length) {
        return null;
    }
    const pick = h('select', { id: 'route-owner', 'aria-label': 'Interface for the default route' },
        others.map((u) => h('option', { value: u, text: u.slice(u.lastIndexOf('/') + 1) })));
    if (others.includes(picked)) {
        pick.value = picked;
    }
    pick.addEventListener('change', () => { picked = pick.value; });
    return h('p', { class: 'route' }, h('label', { for: 'route-owner', text: 'Move the default route to ' }), pick, ' ',
        h('button', { type: 'button', text: 'Move the route', onclick: () => moveRoute(pick.value, ctx) }), ' ', routeOut);
}

async function moveRoute(uri, ctx) {
    routeOut.className = 'outcome muted';
    routeOut.textContent = 'Moving…';
    const r = await request('PATCH', MANAGER, { body: { Oem: { Tarmel: { DefaultRouteOwner: { '@odata.id': uri } } } } });
    routeOut.className = `outcome ${r.ok ? 'ok' : 'bad'}`;
    routeOut.textContent = r.ok ? `Moved: the default route is on ${uri.slice(uri.lastIndexOf('/') + 1)}.`
        : `Refused (HTTP ${r.status}); nothing was changed. ${messages(r.body).map(words).join(' ')}`;
    ctx.refresh();
}

async function act(name, out, ctx) {
    const r = await request('POST', `${MANAGER}/Actions/Oem/TarmelManager.${name}`, { body: {} });
    const m = messages(r.body)[0];
    out.className = `outcome ${r.ok ? 'ok' : 'bad'}`;
    out.textContent = r.ok ? (name.startsWith('Confirm') ? 'Confirmed: the mode stays.' : 'Cancelled: the mode before it is being put back.')
        : `Refused (HTTP ${r.status})${m ? `: ${words(m)}` : '.'}`;
    ctx.refresh();
}

async function switchTo(name, mode, out, ctx) {
    out.className = 'outcome muted';
    out.textContent = 'Switching…';
    // No If-Match: the manager's state (its health rollup) changes with every
    // interface; the switch names its target whole.
    const r = await request('PATCH', MANAGER, { body: { Oem: { Tarmel: { NetworkMode: { InterfaceMode: name } } } } });
    const msgs = messages(r.body);
    if (r.ok && !(r.body && r.body.Id)) {
        // Answered before the switch: it moves this page's interface.
        out.className = 'outcome warn';
        replace(out, 'Switching as a trial: this page loses its connection. ', answerLink(mode.AnswerAddress),
            ' Confirm the switch from there, or the BMC goes back to the mode in force now.');
    } else if (r.ok) {
        out.className = 'outcome ok';
        out.textContent = `Switched: ${mode.Name || `net mode ${mode.NetMode}`} is in force.`;
    } else if (r.status === 0) {
        out.className = 'outcome warn';
        replace(out, 'The BMC stopped answering here. ', answerLink(mode.AnswerAddress));
    } else {
        out.className = 'outcome bad';
        out.textContent = `Refused (HTTP ${r.status}); nothing was changed. ${msgs.map(words).join(' ')}`;
    }
    ctx.refresh();
}
