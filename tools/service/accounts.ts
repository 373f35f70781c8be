// Accounts, their bearer tokens and subscriptions, kept in memory for the life of the process.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';

/** What an account created from now on gets: a paid plan, no subscription, or active without a plan. */
export type SubscriptionMode = 'active' | 'inactive' | 'planless';

export function isSubscriptionMode(v: unknown): v is SubscriptionMode {
  return v === 'active' || v === 'inactive' || v === 'planless';
}

export interface Account {
  number: string;
  /** The VLESS user id the service puts into this account's share links. */
  userId: string;
  wgPrivateKey: string;
  wgAddress: string;
  subscription: SubscriptionMode;
  createdAt: Date;
}

const dayMs = 24 * 60 * 60 * 1000;

export class Accounts {
  private readonly byNumber = new Map<string, Account>();
  private readonly byToken = new Map<string, Account>();
  newAccountMode: SubscriptionMode;

  constructor(newAccountMode: SubscriptionMode) {
    this.newAccountMode = newAccountMode;
  }

  create(mode: SubscriptionMode = this.newAccountMode): Account {
    let number = randomDigits(16);
    while (this.byNumber.has(number)) number = randomDigits(16);
    const account: Account = {
      number,
      userId: randomUUID(),
      wgPrivateKey: randomBytes(32).toString('base64'),
      wgAddress: `10.66.${randomInt(0, 256)}.${randomInt(2, 255)}`,
      subscription: mode,
      createdAt: new Date(),
    };
    this.byNumber.set(number, account);
    return account;
  }

  /** Account numbers are accepted with the grouping people type (spaces, dashes). */
  find(accountNumber: string): Account | undefined {
    return this.byNumber.get(accountNumber.replace(/[\s-]/g, ''));
  }

  issueToken(account: Account): string {
    const token = randomBytes(32).toString('hex');
    this.byToken.set(token, account);
    return token;
  }

  /** Exact match on the whole token; anything else is no account. */
  byBearer(authorization: string | undefined): Account | undefined {
    const match = /^Bearer (\S+)$/.exec(authorization ?? '');
    return match ? this.byToken.get(match[1]!) : undefined;
  }
}

function randomDigits(count: number): string {
  let digits = String(randomInt(1, 10));
  while (digits.length < count) digits += String(randomInt(0, 10));
  return digits;
}

export function subscriptionStatus(account: Account): object {
  if (account.subscription === 'inactive') return { is_active: false, subscription: null };
  const expires = new Date(account.createdAt.getTime() + 30 * dayMs).toISOString().replace(/\.\d+Z$/, 'Z');
  const plan = account.subscription === 'active' ? 'Premium' : null;
  return {
    is_active: true,
    subscription: { plan, status: 'active', started_at: account.createdAt.toISOString(), expires_at: expires },
  };
}
