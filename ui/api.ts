// The client of the Corvane service's HTTP API. One shared instance (`api`) serves the whole UI.
// Every answer is an envelope {data} or {error}; refusals become errors whose message a view can
// show as it stands.

export interface NewAccount {
  token: string;
  account_number: string;
}

export interface SignIn {
  token: string;
  account_number?: string;
}

export interface Node {
  id: string;
  name: string;
  country: string;
  city: string;
  wg_public_key?: string;
}

export type CountryList = string[];

export interface GeneratedConfig {
  config: string;
  node_name?: string;
  protocol?: string;
}

export interface Preset {
  id: string;
  name: string;
  mode: string;
  default_action: string;
}

export interface SubscriptionStatus {
  is_active: boolean;
  subscription?: { expires_at?: string; plan?: string | null } | null;
}

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

/** A refusal by the service: a status outside 200–299. */
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

interface Envelope {
  data?: unknown;
  error?: unknown;
}

export class ApiClient {
  readonly baseURL: string;
  private token: string | null = null;

  constructor(baseURL: string) {
    this.baseURL = baseURL;
  }

  setToken(token: string | null): void {
    this.token = token;
  }

  getToken(): string | null {
    return this.token;
  }

  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const response = await fetch(this.baseURL + path, {
      method: options.method ?? 'GET',
      body: options.body,
      headers: this.headers(options.headers),
      credentials: 'omit',
    });
    // The body is parsed before the status is looked at, so an unreadable answer (an HTML error
    // page, an empty 204) fails with the JSON reader's own text whatever its status.
    const envelope = JSON.parse(await response.text()) as Envelope | null;
    if (response.status < 200 || response.status > 299) {
      throw new ApiError(refusalText(envelope, response.status), response.status);
    }
    // `data` null and `data` absent both mean no value.
    return (envelope?.data ?? undefined) as T;
  }

  private headers(extra: Record<string, string> | undefined): Headers {
    const headers = new Headers();
    headers.set('Content-Type', 'application/json');
    for (const [name, value] of Object.entries(extra ?? {})) headers.set(name, value);
    if (this.token !== null) {
      // Removed first so that the token goes last even when the caller named the header.
      headers.delete('Authorization');
      headers.set('Authorization', `Bearer ${this.token}`);
    }
    return headers;
  }

  private post<T>(path: string, body?: object): Promise<T> {
    return this.request<T>(path, {
      method: 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  register(): Promise<NewAccount> {
    return this.post<NewAccount>('/api/v1/auth/register');
  }

  async login(accountNumber: string): Promise<SignIn> {
    const result = await this.post<SignIn | undefined>('/api/v1/auth/login', {
      account_number: accountNumber,
    });
    // Without a token there is nothing to sign in with; taking `undefined` would send
    // "Bearer undefined" on every later request.
    if (typeof result !== 'object' || result === null || typeof result.token !== 'string') {
      throw new Error('Sign-in answer carries no token');
    }
    this.token = result.token;
    return result;
  }

  getMe(): Promise<unknown> {
    return this.request('/api/v1/auth/me');
  }

  listNodes(country?: string): Promise<Node[]> {
    // A country name is data: it is escaped as a URI component so that "&", "=", "+", "%"
    // or "/" in it cannot add parameters or change the path.
    const query = country ? `?country=${encodeURIComponent(country)}` : '';
    return this.request<Node[]>(`/api/v1/nodes${query}`);
  }

  listCountries(): Promise<CountryList> {
    return this.request<CountryList>('/api/v1/nodes/countries');
  }

  getBestNode(country?: string, protocol?: string): Promise<unknown> {
    const query = new URLSearchParams();
    if (country) query.set('country', country);
    if (protocol) query.set('protocol', protocol);
    const text = query.toString();
    return this.request(`/api/v1/nodes/best${text ? `?${text}` : ''}`);
  }

  generateConfig(nodeId: string, protocol: string, transport?: string): Promise<GeneratedConfig> {
    return this.post<GeneratedConfig>('/api/v1/config/generate', {
      node_id: nodeId,
      protocol,
      transport: transport ?? '',
    });
  }

  getSubscriptionURL(): Promise<unknown> {
    return this.request('/api/v1/config/subscription-url');
  }

  listBuiltinPresets(): Promise<Preset[]> {
    return this.request<Preset[]>('/api/v1/presets/builtins');
  }

  listUserPresets(): Promise<Preset[]> {
    return this.request<Preset[]>('/api/v1/presets');
  }

  createPreset(name: string, mode: string, rules: unknown[], defaultAction: string): Promise<unknown> {
    return this.post('/api/v1/presets', { name, mode, rules, default_action: defaultAction });
  }

  deletePreset(id: string): Promise<unknown> {
    return this.request(`/api/v1/presets/${encodeURIComponent(id)}`, { method: 'DELETE' });
  }

  copyPreset(id: string): Promise<unknown> {
    return this.post(`/api/v1/presets/${encodeURIComponent(id)}/copy`);
  }

  getSubscription(): Promise<SubscriptionStatus> {
    return this.request<SubscriptionStatus>('/api/v1/subscription');
  }

  listCurrencies(): Promise<unknown> {
    return this.request('/api/v1/payment/currencies');
  }

  createInvoice(plan: string, currency: string, network: string): Promise<unknown> {
    return this.post('/api/v1/payment/invoice', { plan, currency, network });
  }
}

function refusalText(envelope: Envelope | null, status: number): string {
  const error = envelope?.error;
  return typeof error === 'string' && error !== '' ? error : `API error: ${status}`;
}

export const api = new ApiClient(__SERVICE_BASE_URL__);
