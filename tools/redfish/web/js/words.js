// The page's own words for the service's messages: each MessageId becomes
// a sentence for people, with the field it names; the service's reason
// (its Resolution, written by this BMC) follows where it gives one. The
// Base registry's sentences, written for programs, are never shown.

import { messageName } from './api.js';

// The range a numeric field takes, from the interface's Oem.Tarmel.Limits.
export function limit(e, key) {
    const l = e && e.Oem && e.Oem.Tarmel && e.Oem.Tarmel.Limits && e.Oem.Tarmel.Limits[key];
    return l && Number.isInteger(l.Minimum) && Number.isInteger(l.Maximum) ? { min: l.Minimum, max: l.Maximum } : null;
}

const WORDS = {
    PropertyValueOutOfRange: 'Out of range.',
    PropertyValueIncorrect: 'Refused.',
    PropertyValueFormatError: 'Not in a form the BMC takes.',
    PropertyValueTypeError: 'Not the right kind of value.',
    PropertyValueNotInList: 'Not one of the values the BMC takes.',
    PropertyValueConflict: 'Conflicts with another setting.',
    PropertyMissing: 'Needed.',
    PropertyUnknown: 'Not a setting the BMC knows.',
    PropertyNotWritable: 'This setting cannot be changed.',
    ArraySizeTooLong: 'Too many entries.',
    PreconditionFailed: 'Someone changed this interface meanwhile.',
    InsufficientPrivilege: 'This account may not change it.',
    ServiceTemporarilyUnavailable: 'The BMC cannot take it now.',
    ServiceInUnknownState: 'The network daemon of the BMC is not running.',
    ActionParameterUnknown: 'The BMC does not take this request.',
    GeneralError: 'The BMC refused it.',
    InternalError: 'The BMC failed to handle it.',
};

// The reason the service gives, when it is its own (not the registry's
// general advice).
function reason(m) {
    const r = typeof m.Resolution === 'string' ? m.Resolution.trim() : '';
    return r && r.toLowerCase() !== 'none.' && r.toLowerCase() !== 'none' ? r : '';
}

// A message in the page's words.
export function words(m) {
    const id = messageName(m);
    const own = WORDS[id];
    const why = reason(m);
    if (!own) {
        return why || (id ? `The BMC answered ${id}.` : 'The BMC answered without saying why.');
    }
    return why ? `${own} ${why}` : own;
}
