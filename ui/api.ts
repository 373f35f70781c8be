// Temporary minimal service client so the interface builds; the full client replaces this file.

export class ApiClient {
  private token: string | null = null;

  constructor(readonly baseURL: string) {}

  setToken(token: string | null): void {
    this.token = token;
  }

  getToken(): string | null {
    return this.token;
  }

  async request<T>(path: string, opts: { method?: string; body?: string } = {}): Promise<T> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (this.token !== null) headers.Authorization = `Bearer ${this.token}`;
    const res = await fetch(this.baseURL + path, { method: opts.method ?? 'GET', body: opts.body, headers });
    const body = JSON.parse(await res.text());
    if (!res.ok) throw new Error(typeof body?.error === 'string' && body.error ? body.error : `API error: ${res.status}`);
    return body?.data as T;
  }

  register(): Promise<{ token: string; account_number: string }> {
    return this.request('/api/v1/auth/register', { method: 'POST' });
  }

  async login(accountNumber: string): Promise<{ token: string }> {
    const result = await this.request<{ token: string }>('/api/v1/auth/login', {
      method: 'POST',
      body: JSON.stringify({ account_number: accountNumber }),
    });
    this.token = result.token;
    return result;
  }
}

export const api = new ApiClient(__SERVICE_BASE_URL__);
