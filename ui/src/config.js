// Settings of the build: the server's web site, whose addresses the page links to. A build for
// another site sets VITE_SITE_ORIGIN when it runs `npm run build`.
export const SITE_ORIGIN = import.meta.env?.VITE_SITE_ORIGIN || 'https://kestrova-drulk.invalid';
