namespace orvanta_placeholder {}
