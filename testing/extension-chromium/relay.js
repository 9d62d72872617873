// Relays what a test driver hands it to the native-messaging host and hands back what comes
// back. The driver calls these from the service worker; nothing runs on its own.

// One message, one host process: the reply, or the browser's error text.
globalThis.sendOne = (host, message) =>
    chrome.runtime.sendNativeMessage(host, message).then(
        (reply) => ({ reply }),
        (error) => ({ error: String(error?.message ?? error) }));

// Several messages on one port, each posted after the previous reply: the replies in order,
// and the browser's error text when the port closes before all have come.
globalThis.sendOnPort = (host, messages) =>
    new Promise((resolve) => {
        const replies = [];
        const port = chrome.runtime.connectNative(host);
        const next = () => {
            if (replies.length === messages.length) {
                port.disconnect();
                resolve({ replies });
            } else {
                port.postMessage(messages[replies.length]);
            }
        };
        port.onMessage.addListener((reply) => {
            replies.push(reply);
            next();
        });
        port.onDisconnect.addListener(() =>
            resolve({ replies, error: String(chrome.runtime.lastError?.message ?? "disconnected") }));
        next();
    });

// What the browser says about itself, for the messages the driver builds.
globalThis.whoAmI = () => ({
    userAgent: navigator.userAgent,
    brands: (navigator.userAgentData?.brands ?? []).map((b) => b.brand),
});
