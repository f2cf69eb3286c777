// The change form of an interface's card: fills itself from the resource,
// checks what the browser can, sends only what the user changed, and puts
// every message of the service beside the field its JSON pointer names.

import { h, replace } from './dom.js';
import { isIPv4, isIPv6, intIn, maskToPrefix, prefixToMask, splitList } from './check.js';
import { messages, severity } from './api.js';
import { limit, words } from './words.js';

const DHCP6_MODES = { Disabled: 'Off', Stateful: 'Stateful (addresses)', Stateless: 'Stateless (options only)', Enabled: 'On' };

// The form's view of a resource.
function values(e) {
    const s4 = (e.IPv4StaticAddresses || []).find(Boolean) || {};
    const s6 = (e.IPv6StaticAddresses || []).find(Boolean) || {};
    const p4 = maskToPrefix(s4.SubnetMask);
    return {
        v4dhcp: Boolean(e.DHCPv4 && e.DHCPv4.DHCPEnabled),
        v4addr: s4.Address && s4.Address !== '0.0.0.0' ? s4.Address : '',
        v4prefix: p4 >= 0 && s4.Address ? String(p4) : '',
        v4gw: s4.Gateway && s4.Gateway !== '0.0.0.0' ? s4.Gateway : '',
        v6addr: s6.Address && s6.Address !== '::' ? s6.Address : '',
        v6prefix: s6.Address && s6.PrefixLength != null ? String(s6.PrefixLength) : '',
        slaac: Boolean(e.StatelessAddressAutoConfig && e.StatelessAddressAutoConfig.IPv6AutoConfigEnabled),
        // Where name servers and the domain come from besides the static ones.
        dns4: Boolean(e.DHCPv4 && e.DHCPv4.UseDNSServers),
        domain4: Boolean(e.DHCPv4 && e.DHCPv4.UseDomainName),
        dns6: Boolean(e.DHCPv6 && e.DHCPv6.UseDNSServers),
        domain6: Boolean(e.DHCPv6 && e.DHCPv6.UseDomainName),
        // The host name from the lease (Oem.Tarmel.HostNameFromDHCP).
        host4: Boolean(e.Oem && e.Oem.Tarmel && e.Oem.Tarmel.HostNameFromDHCP),
        dhcp6: DHCP6_MODES[e.DHCPv6 && e.DHCPv6.OperatingMode] ? e.DHCPv6.OperatingMode : 'Disabled',
        mtu: e.MTUSize != null ? String(e.MTUSize) : '',
        vlanOn: Boolean(e.VLAN && e.VLAN.VLANEnable),
        vlanId: e.VLAN && e.VLAN.VLANId != null ? String(e.VLAN.VLANId) : '',
        dns: (e.StaticNameServers || []).filter((a) => a && a !== '0.0.0.0' && a !== '::').join(', '),
    };
}

export class Editor {
    // ctx.save(e, body) sends the change and resolves to the outcome
    // {kind: 'ok'|'warn'|'bad', text, messages, detail}.
    constructor(e, ctx) {
        this.id = e.Id;
        this.ctx = ctx;
        this.fields = {};
        const id = (k) => `${e.Id}-${k}`;
        const field = (key, label, attrs = {}, ptr = null) => {
            const input = h('input', { id: id(key), name: key, 'aria-describedby': id(`${key}-msg`), dataset: ptr ? { ptr } : undefined, ...attrs });
            const msg = h('p', { class: 'field-msg', id: id(`${key}-msg`) });
            this.fields[key] = { input, msg };
            return h('div', { class: 'field' }, h('label', { for: id(key), text: label }), input, msg);
        };
        const check = (key, label, ptr) => {
            const input = h('input', { type: 'checkbox', id: id(key), name: key, 'aria-describedby': id(`${key}-msg`), dataset: { ptr } });
            const msg = h('p', { class: 'field-msg', id: id(`${key}-msg`) });
            this.fields[key] = { input, msg };
            return h('div', { class: 'field check' }, input, h('label', { for: id(key), text: label }), msg);
        };
        const radio = (value, label) => {
            const input = h('input', { type: 'radio', id: id(`v4-${value}`), name: id('v4mode'), value, dataset: { ptr: '/DHCPv4/DHCPEnabled' } });
            input.addEventListener('change', () => this.syncMode());
            return h('span', { class: 'choice' }, input, h('label', { for: id(`v4-${value}`), text: label }));
        };
        const v4mode = h('fieldset', { class: 'inline' }, h('legend', { text: 'Address from' }), radio('static', 'Static'), radio('dhcp', 'DHCP'));
        this.fields.v4mode = { input: v4mode, msg: h('p', { class: 'field-msg', id: id('v4mode-msg') }) };
        const dhcp6 = h('select', { id: id('dhcp6'), name: 'dhcp6', 'aria-describedby': id('dhcp6-msg'), dataset: { ptr: '/DHCPv6/OperatingMode' } },
            Object.entries(DHCP6_MODES).map(([m, text]) => h('option', { value: m, text })));
        this.fields.dhcp6 = { input: dhcp6, msg: h('p', { class: 'field-msg', id: id('dhcp6-msg') }) };
        this.outcome = h('div', { class: 'outcome', role: 'status' });
        this.form = h('form', { class: 'edit', novalidate: true, 'aria-label': `Change ${e.Id}`, onsubmit: (ev) => { ev.preventDefault(); this.submit(); } },
            h('fieldset', {}, h('legend', { text: 'IPv4' }),
                v4mode, this.fields.v4mode.msg,
                h('div', { class: 'grid' },
                    field('v4addr', 'Static address', { inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false', maxlength: 15, placeholder: '192.0.2.10' }, '/IPv4StaticAddresses/0/Address'),
                    field('v4prefix', 'Prefix length', { inputmode: 'numeric', maxlength: 2, placeholder: '24' }, '/IPv4StaticAddresses/0/SubnetMask'),
                    field('v4gw', 'Gateway', { inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false', maxlength: 15, placeholder: 'none' }, '/IPv4StaticAddresses/0/Gateway'))),
            h('fieldset', {}, h('legend', { text: 'IPv6' }),
                h('div', { class: 'grid' },
                    field('v6addr', 'Static address', { autocomplete: 'off', spellcheck: 'false', maxlength: 45, placeholder: 'none' }, '/IPv6StaticAddresses/0/Address'),
                    field('v6prefix', 'Prefix length', { inputmode: 'numeric', maxlength: 3, placeholder: '64' }, '/IPv6StaticAddresses/0/PrefixLength'),
                    h('div', { class: 'field' }, h('label', { for: id('dhcp6'), text: 'DHCPv6' }), dhcp6, this.fields.dhcp6.msg)),
                check('slaac', 'SLAAC (addresses from router advertisements)', '/StatelessAddressAutoConfig/IPv6AutoConfigEnabled')),
            h('fieldset', {}, h('legend', { text: 'Link and name servers' }),
                h('div', { class: 'grid' },
                    field('mtu', 'MTU (bytes)', { inputmode: 'numeric', maxlength: 5 }, '/MTUSize'),
                    field('vlanId', 'VLAN ID', { inputmode: 'numeric', maxlength: 4 }, '/VLAN/VLANId'),
                    field('dns', 'Static name servers', { autocomplete: 'off', spellcheck: 'false', maxlength: 200, placeholder: 'comma separated' }, '/StaticNameServers')),
                check('vlanOn', 'VLAN tagging on', '/VLAN/VLANEnable'),
                check('dns4', 'Name servers from the DHCPv4 lease', '/DHCPv4/UseDNSServers'),
                check('domain4', 'Domain from the DHCPv4 lease', '/DHCPv4/UseDomainName'),
                check('dns6', 'Name servers from DHCPv6', '/DHCPv6/UseDNSServers'),
                check('domain6', 'Domain from DHCPv6', '/DHCPv6/UseDomainName'),
                check('host4', 'Host name from the DHCPv4 lease (else the BMC sends its own)', '/Oem/Tarmel/HostNameFromDHCP')),
            h('div', { class: 'actions' },
                h('button', { type: 'submit', class: 'primary', text: `Save ${e.Id}` }),
                h('button', { type: 'button', text: 'Reset', onclick: () => { this.fill(this.resource); this.clearMessages(); replace(this.outcome); } })),
            this.outcome);
        this.fill(e);
    }

    // Takes a newer resource; the fields change only while the user has not
    // touched them.
    update(e) {
        const dirty = this.resource && JSON.stringify(this.read()) !== JSON.stringify(this.initial);
        this.resource = e;
        if (!dirty) {
            this.fill(e);
        }
    }

    fill(e) {
        this.resource = e;
        this.initial = values(e);
        const v = this.initial;
        for (const k of ['v4addr', 'v4prefix', 'v4gw', 'v6addr', 'v6prefix', 'mtu', 'vlanId', 'dns']) {
            this.fields[k].input.value = v[k];
        }
        this.fields.slaac.input.checked = v.slaac;
        for (const k of ['dns4', 'domain4', 'dns6', 'domain6', 'host4']) {
            this.fields[k].input.checked = v[k];
        }
        this.fields.vlanOn.input.checked = v.vlanOn;
        this.fields.dhcp6.input.value = v.dhcp6;
        for (const r of this.fields.v4mode.input.querySelectorAll('input')) {
            r.checked = r.value === (v.v4dhcp ? 'dhcp' : 'static');
        }
        this.syncMode();
    }

    read() {
        const f = this.fields;
        const mode = this.fields.v4mode.input.querySelector('input:checked');
        return {
            v4dhcp: mode ? mode.value === 'dhcp' : this.initial.v4dhcp,
            v4addr: f.v4addr.input.value.trim(),
            v4prefix: f.v4prefix.input.value.trim(),
            v4gw: f.v4gw.input.value.trim(),
            v6addr: f.v6addr.input.value.trim(),
            v6prefix: f.v6prefix.input.value.trim(),
            slaac: f.slaac.input.checked,
            dns4: f.dns4.input.checked,
            domain4: f.domain4.input.checked,
            dns6: f.dns6.input.checked,
            domain6: f.domain6.input.checked,
            host4: f.host4.input.checked,
            dhcp6: f.dhcp6.input.value,
            mtu: f.mtu.input.value.trim(),
            vlanOn: f.vlanOn.input.checked,
            vlanId: f.vlanId.input.value.trim(),
            dns: f.dns.input.value.trim(),
        };
    }

    syncMode() {
        const mode = this.fields.v4mode.input.querySelector('input:checked');
        const dhcp = mode && mode.value === 'dhcp';
        for (const k of ['v4addr', 'v4prefix', 'v4gw']) {
            this.fields[k].input.disabled = dhcp;
        }
    }

    clearMessages() {
        for (const f of Object.values(this.fields)) {
            replace(f.msg);
            f.input.removeAttribute('aria-invalid');
        }
    }

    mark(key, text) {
        const f = this.fields[key];
        f.msg.append(h('span', { class: 'line', text }));
        f.input.setAttribute('aria-invalid', 'true');
    }

    // The PATCH body of what changed, or null after marking the faults the
    // browser can see.
    body() {
        const v = this.read();
        const was = this.initial;
        const faults = [];
        const fault = (k, t) => faults.push([k, t]);
        const out = {};
        // The ranges are the service's (Oem.Tarmel.Limits); without them the
        // service judges alone.
        const range = (key) => limit(this.resource, key) || { min: 0, max: 999999 };
        const v4changed = v.v4addr !== was.v4addr || v.v4prefix !== was.v4prefix || v.v4gw !== was.v4gw;
        if (!v.v4dhcp && (v4changed || was.v4dhcp)) {
            if (!isIPv4(v.v4addr)) {
                fault('v4addr', v.v4addr ? 'Not an IPv4 address (four numbers 0-255 with dots).' : 'A static address is needed.');
            }
            const r4 = range('IPv4PrefixLength');
            const p = intIn(v.v4prefix, r4.min, r4.max);
            if (p === null) {
                fault('v4prefix', `A prefix length from ${r4.min} to ${r4.max}.`);
            }
            if (v.v4gw && !isIPv4(v.v4gw)) {
                fault('v4gw', 'Not an IPv4 address; leave it empty for no gateway.');
            }
            out.IPv4StaticAddresses = [{ Address: v.v4addr, SubnetMask: p === null ? null : prefixToMask(p), Gateway: v.v4gw || null }];
        }
        if (v.v4dhcp !== was.v4dhcp) {
            out.DHCPv4 = { DHCPEnabled: v.v4dhcp };
        }
        if (v.v6addr !== was.v6addr || v.v6prefix !== was.v6prefix) {
            if (!v.v6addr) {
                out.IPv6StaticAddresses = [null];
            } else {
                if (!isIPv6(v.v6addr)) {
                    fault('v6addr', 'Not an IPv6 address.');
                }
                const r6 = range('IPv6PrefixLength');
                const p = intIn(v.v6prefix || '64', r6.min, r6.max);
                if (p === null) {
                    fault('v6prefix', `A prefix length from ${r6.min} to ${r6.max}.`);
                }
                out.IPv6StaticAddresses = [{ Address: v.v6addr, PrefixLength: p }];
            }
        }
        if (v.slaac !== was.slaac) {
            out.StatelessAddressAutoConfig = { IPv6AutoConfigEnabled: v.slaac };
        }
        if (v.dhcp6 !== was.dhcp6) {
            out.DHCPv6 = { OperatingMode: v.dhcp6 };
        }
        const sources = [['dns4', 'DHCPv4', 'UseDNSServers'], ['domain4', 'DHCPv4', 'UseDomainName'],
            ['dns6', 'DHCPv6', 'UseDNSServers'], ['domain6', 'DHCPv6', 'UseDomainName']];
        for (const [k, group, name] of sources) {
            if (v[k] !== was[k]) {
                out[group] = { ...(out[group] || {}), [name]: v[k] };
            }
        }
        if (v.host4 !== was.host4) {
            out.Oem = { Tarmel: { HostNameFromDHCP: v.host4 } };
        }
        if (v.mtu !== was.mtu) {
            const r = range('MTUSize');
            const m = intIn(v.mtu, r.min, r.max);
            if (m === null) {
                fault('mtu', `A whole number of bytes, ${r.min} to ${r.max}${r.min >= 1280 ? ' (IPv6 is on: it needs 1280 or more)' : ''}.`);
            }
            out.MTUSize = m;
        }
        if (v.vlanOn !== was.vlanOn || v.vlanId !== was.vlanId) {
            const r = range('VLANId');
            const id = intIn(v.vlanId, r.min, r.max);
            if (id === null) {
                fault('vlanId', `A VLAN ID from ${r.min} to ${r.max}.`);
            }
            out.VLAN = { VLANEnable: v.vlanOn, VLANId: id };
        }
        if (v.dns !== was.dns) {
            const list = splitList(v.dns);
            const bad = list.filter((a) => !isIPv4(a) && !isIPv6(a));
            if (bad.length) {
                fault('dns', `Not an address: ${bad.join(', ')}.`);
            }
            out.StaticNameServers = list;
        }
        for (const [k, t] of faults) {
            this.mark(k, t);
        }
        return faults.length ? null : out;
    }

    // The field a JSON pointer names ("#/IPv4StaticAddresses/0/Address"):
    // the one whose pointer is the longest prefix of it, or the first one
    // under it.
    fieldFor(pointer) {
        const p = String(pointer).replace(/^#/, '');
        let best = null;
        let len = -1;
        for (const [k, f] of Object.entries(this.fields)) {
            const own = f.input.dataset.ptr || (f.input.querySelector && f.input.querySelector('[data-ptr]')?.dataset.ptr);
            if (!own) {
                continue;
            }
            if ((p === own || p.startsWith(`${own}/`)) && own.length > len) {
                best = k;
                len = own.length;
            } else if (best === null && own.startsWith(`${p}/`)) {
                best = k;
            }
        }
        return best;
    }

    async submit() {
        this.clearMessages();
        replace(this.outcome);
        const body = this.body();
        if (body === null) {
            this.show({ kind: 'bad', text: 'Not sent: correct the marked fields.' });
            return;
        }
        if (Object.keys(body).length === 0) {
            this.show({ kind: 'muted', text: 'Nothing changed in the form.' });
            return;
        }
        const button = this.form.querySelector('button[type=submit]');
        button.disabled = true;
        this.show({ kind: 'muted', text: 'Saving…' });
        try {
            const result = await this.ctx.save(this.resource, body, this.read());
            this.show(result);
        } finally {
            button.disabled = false;
        }
    }

    // Shows an outcome; messages that name a field go beside it.
    show(result) {
        const rest = [];
        for (const m of result.messages || []) {
            const text = words(m);
            const where = (m.RelatedProperties || []).map((p) => this.fieldFor(p)).filter(Boolean);
            if (where.length && (severity(m) !== 'OK' || result.kind === 'bad')) {
                for (const k of new Set(where)) {
                    this.mark(k, text);
                }
            } else if (severity(m) !== 'OK' || result.kind === 'bad') {
                rest.push(m);
            }
        }
        replace(this.outcome,
            h('p', { class: result.kind, text: result.text }),
            rest.length ? h('ul', { class: 'plain' }, rest.map((m) => h('li', { class: severity(m) === 'Warning' ? 'warn' : 'bad', text: words(m) }))) : null,
            result.detail || null);
        if (result.kind === 'ok') {
            this.clearMessages();
        }
    }
}

export { messages };
