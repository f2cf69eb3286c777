// The page's one road to the Redfish service: JSON in and out, the session
// token from sessionStorage sent as X-Auth-Token, every wait bounded.

const TOKEN = 'tarmel.token';
const SESSION = 'tarmel.session';
const USER = 'tarmel.user';
const WAIT_MS = 20000;

export const session = {
    token: () => sessionStorage.getItem(TOKEN),
    uri: () => sessionStorage.getItem(SESSION),
    user: () => sessionStorage.getItem(USER),
    keep(token, uri, user) {
        sessionStorage.setItem(TOKEN, token);
        sessionStorage.setItem(SESSION, uri);
        sessionStorage.setItem(USER, user);
    },
    drop() {
        sessionStorage.removeItem(TOKEN);
        sessionStorage.removeItem(SESSION);
        sessionStorage.removeItem(USER);
    },
};

// Resolves to {status, ok, headers, body}; status 0 when the service did not
// answer at all (address gone, time out). A GET the browser dropped (it does
// so when the host's addresses change) is tried once more.
export async function request(method, path, options = {}) {
    const r = await send(method, path, options);
    if (r.status === 0 && method === 'GET') {
        await new Promise((done) => setTimeout(done, 300));
        return send(method, path, options);
    }
    return r;
}

async function send(method, path, { body, etag, auth = true } = {}) {
    const headers = { Accept: 'application/json' };
    const token = session.token();
    if (auth && token) {
        headers['X-Auth-Token'] = token;
    }
    if (body !== undefined) {
        headers['Content-Type'] = 'application/json';
    }
    if (etag) {
        headers['If-Match'] = etag;
    }
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), WAIT_MS);
    let res;
    try {
        // credentials "omit": no browser password prompt on a 401.
        res = await fetch(path, {
            method,
            headers,
            body: body === undefined ? undefined : JSON.stringify(body),
            signal: stop.signal,
            cache: 'no-store',
            credentials: 'omit',
            redirect: 'error',
        });
    } catch {
        clearTimeout(timer);
        return { status: 0, ok: false, headers: new Headers(), body: null };
    }
    let data = null;
    try {
        const text = await res.text();
        data = text ? JSON.parse(text) : null;
    } catch {
        data = null;
    } finally {
        clearTimeout(timer);
    }
    return { status: res.status, ok: res.ok, headers: res.headers, body: data };
}

// The messages of a Redfish answer: @Message.ExtendedInfo at the top and
// under "error", and those attached to single properties.
export function messages(body) {
    if (!body || typeof body !== 'object') {
        return [];
    }
    const out = [];
    const take = (list) => {
        if (Array.isArray(list)) {
            out.push(...list.filter((m) => m && typeof m === 'object'));
        }
    };
    take(body['@Message.ExtendedInfo']);
    if (body.error && typeof body.error === 'object') {
        take(body.error['@Message.ExtendedInfo']);
        if (out.length === 0 && body.error.message) {
            out.push({ Message: String(body.error.message) });
        }
    }
    for (const [k, v] of Object.entries(body)) {
        if (k.endsWith('@Message.ExtendedInfo') && k !== '@Message.ExtendedInfo') {
            const prop = k.slice(0, -'@Message.ExtendedInfo'.length);
            for (const m of Array.isArray(v) ? v : []) {
                out.push({ RelatedProperties: [`#/${prop}`], ...m });
            }
        }
    }
    return out;
}

export function severity(m) {
    return m.MessageSeverity || m.Severity || 'OK';
}

// "Base.1.22.1.PropertyValueFormatError" -> "PropertyValueFormatError"
export function messageName(m) {
    const id = String(m.MessageId || '');
    return id.slice(id.lastIndexOf('.') + 1);
}
