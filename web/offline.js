// The page kept for use without its server: the site's service worker
// (which the build writes from service-worker.js.in) is registered where
// the browser has service workers and the page came over HTTP; elsewhere,
// file:// included, the page runs as it is and needs its files at every
// load.
export function keepForOffline() {
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(window.location.protocol)) return;
  const register = () => {
    navigator.serviceWorker.register('service-worker.js').catch((error) => {
      // The page runs all the same, only not without its server.
      console.warn(`wavebox is not kept for offline use: ${error?.message ?? error}`);
    });
  };
  // After the load, so that copying the site does not slow the page's start.
  if (document.readyState === 'complete') register();
  else window.addEventListener('load', register, { once: true });
}
