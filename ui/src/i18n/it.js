export const IT = {};
