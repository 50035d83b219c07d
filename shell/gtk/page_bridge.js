(function () {
  "use strict";

  // The shell's page API. It runs at the start of every document of the top frame, before
  // any script of the page. The shell puts the web view's values in place of these two
  // string literals when it injects the script.
  const KEY = "__CORVANE_IPC_KEY__";
  const WINDOW_LABEL = "__CORVANE_WINDOW_LABEL__";

  if (Object.prototype.hasOwnProperty.call(window, "__CORVANE__")) return;

  // Taken now, before any page script could replace them.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const MessageEventType = MessageEvent;
  const PromiseType = Promise;
  const MapType = Map;
  const randomValues = crypto.getRandomValues.bind(crypto);
  const invokeType = "corvane:invoke:" + KEY;
  const answerType = "corvane:answer:" + KEY;

  // Ids are unique per document so that late answers for a document that went away
  // cannot settle calls of the next one.
  function randomU32() {
    return randomValues(new Uint32Array(1))[0];
  }
  const documentTag = randomU32().toString(16);
  let nextCall = 0;
  const pending = new MapType();
  const channels = new MapType();

  function invoke(cmd, args = {}) {
    return new PromiseType((resolve, reject) => {
      const id = documentTag + "-" + ++nextCall;
      let body;
      try {
        body = stringify({ key: KEY, id, cmd, payload: args });
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch.call(window, new MessageEventType(invokeType, { data: body }));
    });
  }

  listen.call(window, answerType, (event) => {
    let message;
    try {
      message = parse(event.data);
    } catch (_) {
      return;
    }
    if (message.kind === "answer") {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
    } else if (message.kind === "channel") {
      const channel = channels.get(message.id);
      if (channel) channel.onmessage(message.message);
    }
  });

  class Channel {
    #id;
    #onmessage = () => {};

    constructor(onmessage) {
      let id;
      do id = randomU32();
      while (channels.has(id));
      this.#id = id;
      channels.set(id, this);
      if (onmessage) this.onmessage = onmessage;
    }

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    set onmessage(handler) {
      this.#onmessage = handler;
    }

    toJSON() {
      return "__CHANNEL__:" + this.#id;
    }
  }

  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    async close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  class Window {
    constructor(label) {
      this.label = label;
    }

    async minimize() {
      return invoke("plugin:window|minimize", { label: this.label });
    }

    async toggleMaximize() {
      return invoke("plugin:window|toggle_maximize", { label: this.label });
    }

    async close() {
      return invoke("plugin:window|close", { label: this.label });
    }

    async isMaximized() {
      return invoke("plugin:window|is_maximized", { label: this.label });
    }
  }

  function getCurrentWindow() {
    return new Window(WINDOW_LABEL);
  }

  // A press of the primary button on an element that itself carries the drag-region
  // attribute moves the window; a double press asks for the maximise toggle. Presses on
  // its children (buttons and the like) are theirs.
  listen.call(document, "mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-corvane-drag-region")) return;
    event.preventDefault();
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(command, { label: WINDOW_LABEL }).catch(() => {});
  });

  const freeze = Object.freeze;
  const api = {
    app: freeze({ getVersion: () => invoke("plugin:app|version") }),
    core: freeze({ invoke, Channel, Resource }),
    dpi: freeze({}),
    event: freeze({}),
    image: freeze({}),
    menu: freeze({}),
    mocks: freeze({}),
    path: freeze({}),
    tray: freeze({}),
    webview: freeze({}),
    webviewWindow: freeze({}),
    window: freeze({ Window, getCurrentWindow }),
  };
  // Plugins add their own members (not writable either), so the object stays extensible.
  for (const name of Object.keys(api)) Object.defineProperty(api, name, { writable: false, configurable: false });
  Object.defineProperty(window, "__CORVANE__", { value: api, enumerable: false, writable: false, configurable: false });
})();
