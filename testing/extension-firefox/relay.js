// Relays what a test driver hands it to the native-messaging host and hands back what comes
// back. The driver reaches it from its loopback page through bridge.js; nothing runs on its own.

// One message, one host process: the reply, or the browser's error text.
const sendOne = (host, message) =>
    browser.runtime.sendNativeMessage(host, message).then(
        (reply) => ({ reply }),
        (error) => ({ error: String(error?.message ?? error) }));

// Several messages on one port, each posted after the previous reply: the replies in order,
// and the browser's error text when the port closes before all have come.
const sendOnPort = (host, messages) =>
    new Promise((resolve) => {
        const replies = [];
        const port = browser.runtime.connectNative(host);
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
        port.onDisconnect.addListener((p) =>
            resolve({ replies, error: String(p.error?.message ?? "disconnected") }));
        next();
    });

// What the browser says about itself, for the messages the driver builds.
const whoAmI = () => Promise.resolve({ userAgent: navigator.userAgent, brands: [] });

const calls = { sendOne, sendOnPort, whoAmI };

browser.runtime.onMessage.addListener((call) =>
    Object.hasOwn(calls, call?.name) ? calls[call.name](...call.args) : undefined);
