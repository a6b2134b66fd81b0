export const ES = {};
