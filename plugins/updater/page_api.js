(function () {
  "use strict";

  // Injected into every document after the shell's bundle; without the shell it does nothing.
  if (!("__CORVANE__" in window)) return;

  const { invoke, Channel, Resource } = window.__CORVANE__.core;

  // Headers in any form the Fetch standard accepts, as [name, value] pairs in its order.
  function headerPairs(options) {
    return options && options.headers ? Array.from(new Headers(options.headers)) : undefined;
  }

  function channelFor(onEvent) {
    const channel = new Channel();
    if (onEvent) channel.onmessage = onEvent;
    return channel;
  }

  class Update extends Resource {
    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }

    async download(onEvent, options) {
      const onEventChannel = channelFor(onEvent);
      const rid = await invoke("plugin:updater|download", {
        onEvent: onEventChannel,
        rid: this.rid,
        ...options,
        headers: headerPairs(options),
      });
      // The older bytes go only once the new ones are in hand.
      if (this.downloadedBytes) await this.downloadedBytes.close().catch(() => {});
      this.downloadedBytes = new Resource(rid);
    }

    async install(options) {
      if (!this.downloadedBytes) throw new Error("Update.install called before Update.download");
      await invoke("plugin:updater|install", {
        updateRid: this.rid,
        bytesRid: this.downloadedBytes.rid,
        ...options,
      });
      delete this.downloadedBytes;
    }

    async downloadAndInstall(onEvent, options) {
      const onEventChannel = channelFor(onEvent);
      await invoke("plugin:updater|download_and_install", {
        onEvent: onEventChannel,
        rid: this.rid,
        ...options,
        headers: headerPairs(options),
      });
    }

    async close() {
      if (this.downloadedBytes) await this.downloadedBytes.close();
      await super.close();
    }
  }

  async function check(options) {
    const metadata = await invoke("plugin:updater|check", {
      ...options,
      headers: headerPairs(options),
    });
    return metadata == null ? null : new Update(metadata);
  }

  const api = { check, Update };
  window.__CORVANE_PLUGIN_UPDATER__ = api;
  Object.defineProperty(window.__CORVANE__, "updater", { value: api });
})();
