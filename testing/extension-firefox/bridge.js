// Carries calls between the driver's page and relay.js: the page posts {relayCall: n, to:
// <add-on id>, name, args} and gets back {relayResult: n, from: <add-on id>, result}. The id
// keeps two add-ons on one page apart.
window.addEventListener("message", (event) => {
    const call = event.data;
    if (event.source !== window || typeof call?.relayCall !== "number" || call.to !== browser.runtime.id)
        return;
    const answer = (result) =>
        window.postMessage({ relayResult: call.relayCall, from: browser.runtime.id, result }, "*");
    browser.runtime.sendMessage({ name: call.name, args: call.args }).then(
        answer, (error) => answer({ error: String(error?.message ?? error) }));
});
