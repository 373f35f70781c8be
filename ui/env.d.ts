// Replaced at build time with the service origin (see vite.config.ts).
declare const __SERVICE_BASE_URL__: string;
