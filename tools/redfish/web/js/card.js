// The read side of an interface's card: what the kernel holds now beside
// what is configured, and the daemon's state in words.

import { h } from './dom.js';
import { maskToPrefix } from './check.js';

const LINK = { LinkUp: 'Link up', LinkDown: 'Link down', NoLink: 'No link' };

function pair(term, ...value) {
    return [h('dt', { text: term }), h('dd', {}, ...value)];
}

function list(items, empty = 'none') {
    if (!items.length) {
        return h('span', { class: 'muted', text: empty });
    }
    return h('ul', { class: 'plain' }, items.map((t) => h('li', {}, t)));
}

function origin(o) {
    return o ? h('span', { class: 'tag', text: o }) : null;
}

function v4Line(a) {
    const p = maskToPrefix(a.SubnetMask);
    return [h('span', { class: 'addr', text: `${a.Address}${p >= 0 ? `/${p}` : ''}` }), ' ', origin(a.AddressOrigin)];
}

function v6Line(a) {
    const state = a.AddressState && a.AddressState !== 'Preferred' ? h('span', { class: 'tag warn', text: a.AddressState }) : null;
    return [h('span', { class: 'addr', text: `${a.Address}/${a.PrefixLength ?? '?'}` }), ' ', origin(a.AddressOrigin), ' ', state];
}

function linkText(e) {
    const parts = [LINK[e.LinkStatus] || e.LinkStatus || 'Link unknown'];
    if (e.LinkStatus === 'LinkUp' && e.SpeedMbps) {
        parts.push(`${e.SpeedMbps} Mbit/s`);
        if (e.FullDuplex !== undefined && e.FullDuplex !== null) {
            parts.push(e.FullDuplex ? 'full duplex' : 'half duplex');
        }
    }
    return parts.join(', ');
}

// The daemon's state for this interface in words.
export function stateWords(e) {
    const s = e.Status || {};
    const out = [];
    if (e.InterfaceEnabled === false || s.State === 'Disabled') {
        out.push({ cls: 'muted', text: 'Disabled: the interface is configured off.' });
    }
    const conds = Array.isArray(s.Conditions) ? s.Conditions : [];
    for (const c of conds) {
        // The service's conditions are its own sentences about this
        // interface (the daemon down, a lease awaited, a gateway not in force).
        out.push({ cls: c.Severity === 'Critical' ? 'bad' : c.Severity === 'Warning' ? 'warn' : 'muted', text: c.Message || 'A condition without text' });
    }
    if (s.Health === 'OK' && !conds.length) {
        out.push({ cls: 'good', text: 'Daemon: nothing degraded, nothing recorded only.' });
    } else if (s.Health && s.Health !== 'OK' && !conds.length) {
        out.push({ cls: s.Health === 'Critical' ? 'bad' : 'warn', text: `Health ${s.Health}, without a reason given.` });
    }
    return out;
}

function gateways(e) {
    const gw = [...new Set((e.IPv4Addresses || []).map((a) => a.Gateway).filter((g) => g && g !== '0.0.0.0'))];
    return gw;
}

function dhcp6Words(d) {
    const mode = d && d.OperatingMode;
    return { Stateful: 'DHCPv6 (stateful)', Stateless: 'DHCPv6 (stateless: options only)', Enabled: 'DHCPv6 on', Disabled: 'DHCPv6 off' }[mode] || 'DHCPv6 not reported';
}

export function renderFacts(e) {
    const v4 = e.IPv4Addresses || [];
    const v6 = e.IPv6Addresses || [];
    const dhcp4 = e.DHCPv4 && e.DHCPv4.DHCPEnabled;
    const slaac = e.StatelessAddressAutoConfig && e.StatelessAddressAutoConfig.IPv6AutoConfigEnabled;
    const vlan = e.VLAN && e.VLAN.VLANEnable ? `VLAN ${e.VLAN.VLANId}` : 'no VLAN';
    const held = h('section', { class: 'side', 'aria-label': `${e.Id}: held by the kernel now` },
        h('h4', { text: 'In force (kernel, now)' }),
        h('dl', {},
            pair('IPv4', list(v4.map(v4Line))),
            pair('Gateway', list(gateways(e))),
            pair('IPv6', list(v6.map(v6Line))),
            pair('IPv6 gateway', e.IPv6DefaultGateway && e.IPv6DefaultGateway !== '::' ? e.IPv6DefaultGateway : h('span', { class: 'muted', text: 'none' }))));
    const statics4 = (e.IPv4StaticAddresses || []).filter(Boolean).map((a) => [v4Line(a), a.Gateway && a.Gateway !== '0.0.0.0' ? ` via ${a.Gateway}` : '']);
    const statics6 = (e.IPv6StaticAddresses || []).filter(Boolean).map((a) => `${a.Address}/${a.PrefixLength}`);
    const conf = h('section', { class: 'side', 'aria-label': `${e.Id}: configured` },
        h('h4', { text: 'Configured' }),
        h('dl', {},
            pair('IPv4', h('div', { text: dhcp4 ? 'DHCP' : 'static' }), statics4.length ? list(statics4) : null),
            pair('IPv6', h('div', { text: [slaac ? 'SLAAC on' : 'SLAAC off', dhcp6Words(e.DHCPv6)].join(', ') }), list(statics6, 'no static address')),
            pair('Name servers', list((e.StaticNameServers || []).filter(Boolean))),
            pair('MTU, VLAN', `${e.MTUSize ?? '?'} bytes, ${vlan}`)));
    return [held, conf];
}

export function renderHead(e) {
    const up = e.LinkStatus === 'LinkUp';
    return h('header', { class: 'card-head' },
        h('h3', {}, h('span', { class: 'dev', text: e.Id })),
        h('p', { class: 'link' },
            h('span', { class: `dot ${up ? 'up' : 'down'}`, 'aria-hidden': 'true' }),
            h('span', { class: 'link-text', text: linkText(e) }),
            ' · MAC ', h('span', { class: 'addr', text: e.MACAddress || '?' })));
}

export function renderState(e) {
    return h('ul', { class: 'state plain' }, stateWords(e).map((s) => h('li', { class: s.cls, text: s.text })));
}
